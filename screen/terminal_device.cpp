// The terminal is the one TERM names, as its terminfo entry describes it: read
// here from the compiled entries, so that the program needs no library for it.
// It is opened again for the writer, non-blocking, so that its waits for a slow
// or stopped terminal come back for a signal; the shell's own descriptor keeps
// its flags.
#include "screen/terminal_device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "runtime/standard_output.h"
#include "screen/terminfo.h"

namespace fenlimar {
namespace {

bool SameDevice(int a, int b) {
  struct stat sa {
  }, sb{};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev && sa.st_ino == sb.st_ino;
}

// What the terminal TERM names is sent, from its terminfo entry and the locale; none: it
// gets no screen.
std::optional<TerminalAbilities> AbilitiesFromEnvironment() {
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') return std::nullopt;
  const auto entry = ReadTerminfo(
      term, TerminfoDirectories(std::getenv("TERMINFO"), std::getenv("HOME"), std::getenv("TERMINFO_DIRS")));
  const char* noColour = std::getenv("NO_COLOR");
  return AbilitiesFor(entry ? &*entry : nullptr,
                      LocaleIsUtf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG")),
                      noColour != nullptr && *noColour != '\0');
}

}  // namespace

const std::array<std::string_view, 256>& LineGlyphs() {
  return Cp437Glyphs(LocaleIsUtf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG")));
}

TerminalDevice OpenTerminalDevice(bool stdoutIsTerminal) {
  const auto abilities = AbilitiesFromEnvironment();
  if (!abilities) return {};
  if (stdoutIsTerminal) {
    const int fd = ReopenNonBlocking(1);
    if (fd >= 0 && ::isatty(fd) == 1 && SameDevice(fd, 1))
      return {.fd = fd, .ownsFd = true, .isStdout = true, .nonBlocking = true, .abilities = *abilities};
    if (fd >= 0) ::close(fd);
    return {.fd = 1, .isStdout = true, .abilities = *abilities};  // the shell's own descriptor, as it is
  }
  const int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  if (::isatty(fd) != 1) {
    ::close(fd);
    return {};
  }
  return {.fd = fd, .ownsFd = true, .nonBlocking = true, .abilities = *abilities};
}

}  // namespace fenlimar
