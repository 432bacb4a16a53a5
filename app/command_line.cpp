#include "app/command_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/file.h"
#include "runtime/file_names.h"
#include "screen/console.h"
#include "screen/screen.h"

namespace fenlimar {

std::optional<std::string> CallersLogPath(Screen& screen, int argc, const char* const* argv) {
  bool found = false;
  std::string path;
  // The shell has split the command line: the first argument is the path,
  // blanks and all; any further ones are ignored. The path as typed wins when
  // it names a file; only then is its spelling matched ignoring case.
  if (argc >= 2 && argv[1][0] != '\0') {
    path = ResolvePath(argv[1]);
    found = FileExists(path);
  }
  if (found) return path;
  SetColours(screen, 15, 0);
  ClearViewport(screen);
  PrintLine(screen, "Command Line Error - Callers File Not Found");
  PrintLine(screen, "Program Terminated");
  return std::nullopt;
}

CommandLineTrouble WhyNoCallersLog(int argc, const char* const* argv) {
  if (argc < 2 || argv[1][0] == '\0') return {{}, "usage: fenlimar [--dry-run] CALLERS-LOG (fenlimar --help for more)"};
  const std::string path = ResolvePath(argv[1]);
  std::string why;
  struct stat st{};
  const bool known = ::stat(path.c_str(), &st) == 0;
  if (known && S_ISDIR(st.st_mode)) {
    why = "is a directory";
  } else if (known && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
    why = "cannot be read by record number (a FIFO or a socket)";
  } else if (const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); fd < 0) {
    why = std::strerror(errno);
  } else {
    ::close(fd);
    why = "cannot be read";
  }
  return {argv[1], why + " (in " + AbsolutePath(".") + "); nothing was changed"};
}

}  // namespace fenlimar
