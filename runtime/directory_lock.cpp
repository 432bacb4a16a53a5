#include "runtime/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/error_report.h"
#include "runtime/file_names.h"

namespace fenlimar {

void DirectoryLock::Take(std::source_location where) {
  const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    RaiseErrorAbout(OpenErrorNumber(errno, OpenMode::Input, "."), CurrentDirectory(), std::strerror(errno), where);
  dir_ = File(fd, ".");
  // Not LockFile's wait: a second run in one directory is refused at once.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EWOULDBLOCK)
      RaiseErrorAbout(kPermissionDenied, CurrentDirectory(), "another run of fenlimar is using this directory", where);
    RaiseIoError(err, CurrentDirectory(), where);
  }
}

}  // namespace fenlimar
