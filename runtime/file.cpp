#include "runtime/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/clock.h"
#include "runtime/error_report.h"
#include "runtime/file_names.h"
#include "runtime/signals.h"
#include "runtime/write_all.h"

namespace fenlimar {
namespace {

bool ParentDirectoryExists(const std::string& path) {
  struct stat st {};
  return ::stat(DirectoryOf(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Failures of the disk or device itself, the same for an open as for a read or write.
int DeviceErrorNumber(int err) {
  switch (err) {
    case ENXIO:
    case ENODEV: return kDeviceUnavailable;
    case ENOMEDIUM: return kDiskNotReady;
    case EMEDIUMTYPE: return kDiskMediaError;
    default: return kDeviceIoError;
  }
}

// An open failure of no more specific kind (no descriptor left, no memory).
int OtherOpenFailure(OpenMode mode) {
  switch (mode) {
    case OpenMode::Input: return kFileNotFound;
    case OpenMode::Random:
    case OpenMode::Append: return kPathFileAccessError;
    case OpenMode::Replace: return kTooManyFiles;
  }
  return kFileNotFound;
}

// How long a lock is waited for, in steps that look at pending signals.
constexpr int kLockWaitMs = 60'000;
constexpr int kLockStepMs = 50;

}  // namespace

bool KindFits(OpenMode mode, mode_t kind) {
  if (S_ISREG(kind)) return true;
  return mode == OpenMode::Random && (S_ISCHR(kind) || S_ISBLK(kind));
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

void File::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int IoErrorNumber(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kDiskFull;
    case EAGAIN:  // a mandatory lock held by another process
    case EROFS: return kPermissionDenied;
    case EACCES:
    case EPERM:
    case EBADF:
    case EISDIR:
    case EINVAL: return kPathFileAccessError;
    default: return DeviceErrorNumber(err);
  }
}

int OpenErrorNumber(int err, OpenMode mode, const std::string& path) {
  const bool creates = mode == OpenMode::Append || mode == OpenMode::Replace;
  switch (err) {
    case ENOENT:
      // An open that may create the file only misses when its directory is missing.
      if (creates || !ParentDirectoryExists(path)) return kPathNotFound;
      return kFileNotFound;
    case ENOTDIR:
    case ELOOP: return kPathNotFound;
    case ENAMETOOLONG: return kBadFileName;
    case EAGAIN:
    case ETXTBSY: return kPermissionDenied;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return kPathFileAccessError;
    case ENOSPC:
    case EDQUOT:
      // No room for a new entry in the directory; an open that creates nothing cannot meet it.
      if (creates) return kTooManyFiles;
      return OtherOpenFailure(mode);
    case EIO:
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
    case EMEDIUMTYPE: return DeviceErrorNumber(err);
    default: return OtherOpenFailure(mode);
  }
}

void RaiseIoError(int err, std::string_view subject, std::source_location where) {
  RaiseErrorAbout(IoErrorNumber(err), subject, std::strerror(err), where);
}

void RaiseOpenError(int err, OpenMode mode, const std::string& path, std::source_location where) {
  const bool creates = mode == OpenMode::Append || mode == OpenMode::Replace;
  struct stat st {};
  if (creates && (err == EACCES || err == EPERM || err == EROFS || err == ENOSPC || err == EDQUOT) &&
      ::lstat(path.c_str(), &st) != 0) {
    // No such file yet: what refused it is the directory it was to be made in.
    RaiseErrorAbout(OpenErrorNumber(err, mode, path), AbsolutePath(DirectoryOf(path)),
                    std::string(std::strerror(err)) + " (" + BaseNameOf(path) + " cannot be made in it)", where);
  }
  RaiseErrorAbout(OpenErrorNumber(err, mode, path), path, std::strerror(err), where);
}

File OpenFile(const std::string& path, OpenMode mode, std::source_location where) {
  return OpenFileAt(AT_FDCWD, path, path, mode, where);
}

File OpenFileAt(int dirFd, const std::string& name, const std::string& path, OpenMode mode,
                std::source_location where) {
  int flags = O_RDONLY;
  if (mode == OpenMode::Append) flags = O_RDWR | O_CREAT;
  if (mode == OpenMode::Replace) flags = O_RDWR | O_CREAT | O_EXCL;
  // Without waiting for a writer (a FIFO) or a device; then an ordinary blocking descriptor.
  const int fd = ::openat(dirFd, name.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) RaiseOpenError(errno, mode, path, where);
  File f(fd, path);
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) RaiseOpenError(errno, mode, path, where);
  struct stat st {};
  if (::fstat(fd, &st) != 0) RaiseIoError(errno, path, where);
  if (!KindFits(mode, st.st_mode))
    RaiseErrorAbout(kPathFileAccessError, path, S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file", where);
  return f;
}

std::int64_t FileSize(const File& f, std::source_location where) {
  struct stat st {};
  if (::fstat(f.fd(), &st) != 0) RaiseIoError(errno, f.path(), where);
  return st.st_size;
}

bool FileExistsAt(int dirFd, std::string_view name) {
  const std::string path(name.substr(0, name.find('\0')));
  const int fd = ::openat(dirFd, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  // Linux opens a directory, a FIFO and a socket for reading; none of them is a
  // file to read by record number.
  const bool fits = ::fstat(fd, &st) == 0 && KindFits(OpenMode::Random, st.st_mode);
  ::close(fd);
  return fits;
}

void WriteFileAt(const File& f, std::string_view bytes, std::int64_t offset, std::source_location where) {
  if (const int err = WriteAllAt(f.fd(), bytes, offset, OnSignal::Continue); err != 0)
    RaiseIoError(err, f.path(), where);
}

size_t ReadFileAt(const File& f, char* into, size_t size, std::int64_t offset, std::source_location where) {
  const ReadResult r = ReadAllAt(f.fd(), into, size, offset);
  if (r.err != 0) RaiseIoError(r.err, f.path(), where);
  return r.bytes;
}

void LockFile(const File& f, std::source_location where) {
  for (int waited = 0; ::flock(f.fd(), LOCK_EX | LOCK_NB) != 0; waited += kLockStepMs) {
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK) RaiseIoError(err, f.path(), where);
    if (waited >= kLockWaitMs)
      RaiseErrorAbout(kPermissionDenied, f.path(), "another run has held this file for a minute", where);
    CheckInterrupt();
    SleepMilliseconds(kLockStepMs);
  }
}

void TruncateFile(const File& f, std::int64_t size, std::source_location where) {
  if (::ftruncate(f.fd(), static_cast<off_t>(size)) != 0) RaiseIoError(errno, f.path(), where);
}

void SyncFile(const File& f, std::source_location where) {
  if (::fsync(f.fd()) != 0) RaiseIoError(errno, f.path(), where);
}

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int SyncDirectoryOf(const std::string& path) {
  const int fd = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  ::close(fd);
  return err;
}

}  // namespace fenlimar
