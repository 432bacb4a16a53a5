// Files by path: a descriptor that closes itself, the opens the run makes,
// and the run-time error numbers of the system's failures.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

namespace fenlimar {

/// What a file is opened for; it decides which kinds of file are taken and which error a
/// failure gives.
enum class OpenMode {
  Input,    ///< read whole (the marker); the file must exist and be a regular file
  Random,   ///< read by position (the callers log); a regular file or a device, never written
  Append,   ///< read and written at positions (the upload list); a regular file, created when missing
  Replace,  ///< a new file, read and written (the stage), made to replace another
};

/// Whether a file of kind `kind` (st_mode) is one `mode` takes: the marker and the list are
/// regular files; the log may also be a device, read by position (/dev/null reads as empty).
/// A directory, a FIFO or a socket is none of them.
bool KindFits(OpenMode mode, mode_t kind);

/// Whether the file named by the bytes of `name` before its first NUL (a relative one in the
/// directory of descriptor `dirFd`) can be opened for reading and read by record number
/// (KindFits for OpenMode::Random). Nothing is read or changed.
bool FileExistsAt(int dirFd, std::string_view name);

/// An open descriptor and the name it was opened by (for the operator's diagnostics); closed
/// when the object goes.
class File {
 public:
  File() = default;
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~File() { Close(); }
  File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  /// Closes the descriptor; a failure of the close is not looked at (nothing is buffered here).
  void Close();

 private:
  int fd_ = -1;
  std::string path_;
};

/// Opens `path` for `mode` (Input and Random read only; Append read and write, created when
/// missing; Replace read and write, created, never there before; new files get mode 0666 less
/// the umask). Never waits for a FIFO's writer or a device. A file
/// of a kind the mode does not take is error 75. A failure raises the error the mode gives.
File OpenFile(const std::string& path, OpenMode mode, std::source_location where = std::source_location::current());
/// OpenFile of `name` relative to directory descriptor `dirFd`, named `shown` in the File and
/// its diagnostics.
File OpenFileAt(int dirFd, const std::string& name, const std::string& shown, OpenMode mode,
                std::source_location where = std::source_location::current());

/// The size in bytes of an open file.
std::int64_t FileSize(const File& f, std::source_location where = std::source_location::current());

/// Writes all of `bytes` at `offset`, going on through signals; a failure raises the error of
/// a write on `f`.
void WriteFileAt(const File& f, std::string_view bytes, std::int64_t offset,
                 std::source_location where = std::source_location::current());

/// Reads `size` bytes at `offset` into `into`; fewer only at the end of the file (the count is
/// given). A failure raises the error of a read on `f`.
size_t ReadFileAt(const File& f, char* into, size_t size, std::int64_t offset,
                  std::source_location where = std::source_location::current());

/// Takes the exclusive lock on `f` (flock), waiting for another process that holds it for up to
/// a minute (a list shared by two boards) while looking at pending signals; past that, error 70.
void LockFile(const File& f, std::source_location where = std::source_location::current());

/// Cuts `f` to `size` bytes (or lengthens it with zeros); a failure raises the error of a
/// write on `f`.
void TruncateFile(const File& f, std::int64_t size, std::source_location where = std::source_location::current());

/// Makes what was written to `f` durable (fsync); a failure raises.
void SyncFile(const File& f, std::source_location where = std::source_location::current());

/// Makes the entries of the directory `path` lies in durable (after a rename or a new name);
/// gives 0 or the errno of the failure. A file system that cannot sync a directory says so
/// with EINVAL: that is no failure.
int SyncDirectoryOf(const std::string& path);

/// The directory part of `path` ("." for a bare name).
std::string DirectoryOf(const std::string& path);

/// The name part of `path`, after its last slash.
std::string BaseNameOf(const std::string& path);

/// The error number for system error `err` of a read or write on an open file.
int IoErrorNumber(int err);

/// The error number for system error `err` when opening `path` in `mode`.
int OpenErrorNumber(int err, OpenMode mode, const std::string& path);

/// Raises the error for system error `err` of a read or write on `subject` (a file or stream).
[[noreturn]] void RaiseIoError(int err, std::string_view subject,
                               std::source_location where = std::source_location::current());

/// Raises the error for system error `err` when opening `path` in `mode`.
[[noreturn]] void RaiseOpenError(int err, OpenMode mode, const std::string& path,
                                 std::source_location where = std::source_location::current());

}  // namespace fenlimar
