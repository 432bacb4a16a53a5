// The terminal is opened again for the writer, non-blocking, so that its waits
// for a slow or stopped terminal come back for a signal; the shell's own
// descriptor keeps its flags.
#include "screen/terminal_device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/standard_output.h"

namespace fenlimar {
namespace {

bool SameDevice(int a, int b) {
  struct stat sa{}, sb{};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev && sa.st_ino == sb.st_ino;
}

}  // namespace

TerminalDevice OpenTerminalDevice(bool stdoutIsTerminal) {
  if (stdoutIsTerminal) {
    const int fd = ReopenNonBlocking(1);
    if (fd >= 0 && ::isatty(fd) == 1 && SameDevice(fd, 1))
      return {.fd = fd, .ownsFd = true, .isStdout = true, .nonBlocking = true};
    if (fd >= 0) ::close(fd);
    return {.fd = 1, .isStdout = true};  // the shell's own descriptor, as it is
  }
  const int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  if (::isatty(fd) != 1) {
    ::close(fd);
    return {};
  }
  return {.fd = fd, .ownsFd = true, .nonBlocking = true};
}

}  // namespace fenlimar
