#include "app/command_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "runtime/directory.h"
#include "runtime/file.h"
#include "runtime/file_names.h"
#include "screen/console.h"
#include "screen/screen.h"

namespace fenlimar {

namespace {

// Short options and what each sets.
bool SetShortOption(char letter, CommandLine& line) {
  switch (letter) {
    case 'n': line.dryRun = true; return true;
    case 'h': line.help = true; return true;
    default: return false;
  }
}

void TakeOption(std::string_view word, CommandLine& line) {
  if (word.starts_with("--")) {
    if (word == "--dry-run")
      line.dryRun = true;
    else if (word == "--help")
      line.help = true;
    else if (word == "--version")
      line.version = true;
    else if (line.badOption.empty())
      line.badOption = word;
    return;
  }
  for (const char letter : word.substr(1)) {
    if (!SetShortOption(letter, line) && line.badOption.empty()) line.badOption = std::string("-") + letter;
  }
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (options && word == "--") {
      options = false;
    } else if (options && word.size() > 1 && word[0] == '-') {
      TakeOption(word, line);
    } else if (!line.operand) {
      line.operand = std::string(word);
    }
  }
  return line;
}

std::string UsageLine() { return "usage: fenlimar [-n | --dry-run] [--] CALLERS-LOG (fenlimar --help for more)"; }

std::optional<std::string> CallersLogPath(Screen& screen, const Directory& base,
                                          const std::optional<std::string>& operand) {
  bool found = false;
  std::string path;
  // The shell has split the command line: the first word that is no option is
  // the path, blanks and all; any further ones are ignored. The path as typed
  // wins when it names a file; only then is its spelling matched ignoring case.
  if (operand && !operand->empty()) {
    path = ResolvePath(base, *operand);
    // A run short of descriptors (the board's directory holds one) is not told that its log
    // is missing: the log's own open says why it cannot be read.
    errno = 0;
    found = FileExistsAt(base.fd(), path) || errno == EMFILE || errno == ENFILE;
  }
  if (found) return path;
  SetColours(screen, 15, 0);
  ClearViewport(screen);
  PrintLine(screen, "Command Line Error - Callers File Not Found");
  PrintLine(screen, "Program Terminated");
  return std::nullopt;
}

CommandLineTrouble WhyNoCallersLog(const Directory& base, const std::optional<std::string>& operand) {
  if (!operand || operand->empty()) return {{}, UsageLine()};
  const std::string path = ResolvePath(base, *operand);
  std::string why;
  struct stat st {};
  const bool known = ::fstatat(base.fd(), path.c_str(), &st, 0) == 0;
  if (known && S_ISDIR(st.st_mode)) {
    why = "is a directory";
  } else if (known && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
    why = "cannot be read by record number (a FIFO or a socket)";
  } else if (const int fd = base.OpenAt(path, O_RDONLY | O_NONBLOCK); fd < 0) {
    why = std::strerror(errno);
  } else {
    ::close(fd);
    why = "cannot be read";
  }
  return {*operand, why + " (in " + AbsolutePath(base.path()) + "); nothing was changed"};
}

}  // namespace fenlimar
