#include "runtime/directory_lock.h"

#include <sys/file.h>

#include <cerrno>

#include "runtime/error_report.h"

namespace fenlimar {

DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) ::flock(fd_, LOCK_UN);
}

void DirectoryLock::Take(const Directory& dir, std::source_location where) {
  // Not LockFile's wait: a second run in one directory is refused at once.
  while (::flock(dir.fd(), LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EWOULDBLOCK)
      RaiseErrorAbout(kPermissionDenied, dir.FullPath(), "another run of fenlimar is using this directory", where);
    RaiseIoError(err, dir.FullPath(), where);
  }
  fd_ = dir.fd();
}

}  // namespace fenlimar
