#include "runtime/file_channel.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "runtime/error_report.h"
#include "runtime/signals.h"
#include "runtime/write_all.h"
#include "runtime/write_back.h"

namespace fenlimar {
namespace {

// Sequential data is buffered per channel and written out when the buffer
// fills and at the close. An upload list grows by many megabytes on a large
// log: a large buffer keeps the writes few (kChannelBufferSize).
constexpr size_t kBufferSize = 4096;
constexpr unsigned char kEndOfFileMark = 0x1A;

// A channel's buffer. Its bytes are not cleared when it is made or grown:
// only what the channel has put in it is ever read, and a megabyte of
// untouched memory then costs no page until it is used (a marker takes a few
// bytes of its buffer). A plain array, not a vector with an allocator that
// skips the clearing: the vector still visits every byte, a call each, when
// the build is not optimised (milliseconds per open under the sanitizers).
class ChannelBuffer {
 public:
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  char* data() { return bytes_.get(); }
  char& operator[](size_t i) { return bytes_[i]; }
  // `n` bytes from now on; those it held stay, up to the smaller size.
  void resize(size_t n) {
    if (n > capacity_) {
      std::unique_ptr<char[]> grown(new char[n]);
      if (size_ > 0) std::memcpy(grown.get(), bytes_.get(), size_);
      bytes_ = std::move(grown);
      capacity_ = n;
    }
    size_ = n;
  }

 private:
  std::unique_ptr<char[]> bytes_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

struct Channel {
  int fd = -1;
  OpenMode mode = OpenMode::Input;
  std::string path;       // the name given to OpenChannel
  std::string tempPath;   // Replace: the new file, renamed over `path` at the close
  bool inPlace = false;   // Replace: `path` itself is rewritten at the close (no new file)
  ChannelBuffer buffer;
  size_t head = 0;        // Input: next unread byte in buffer
  size_t fill = 0;        // bytes held in buffer
  size_t repair = 0;      // Append: bytes at the buffer's start that end the file's cut last line
  bool atEnd = false;     // Input: the file has no more bytes to give
  // Append: what the run found and changed, so that a run that does not finish
  // can give the file back exactly as it found it.
  std::int64_t foundSize = 0;   // the file's size at the open
  std::int64_t markStart = 0;   // where its trailing run of end marks begins (foundSize: none)
  bool marksCut = false;        // that run has been cut off
  std::int64_t appended = 0;    // bytes this run's writes added after that
};

std::array<Channel, kChannelCount + 1> g_channels;  // index 0 unused

Channel& At(int channel) { return g_channels.at(static_cast<size_t>(channel)); }

bool ParentDirectoryExists(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return true;
  std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  struct stat st{};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Offset of the first byte of the run of end marks that ends the file, or
// the file size when it does not end with one.
std::int64_t TrailingMarkStart(int fd, const std::string& path, std::source_location where) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) RaiseIoError(errno, path, where);
  std::int64_t end = st.st_size;
  char chunk[512];
  while (end > 0) {
    const std::int64_t from = std::max<std::int64_t>(0, end - static_cast<std::int64_t>(sizeof chunk));
    const size_t want = static_cast<size_t>(end - from);
    size_t got = 0;
    while (got < want) {
      ssize_t n = ::pread(fd, chunk + got, want - got, from + static_cast<std::int64_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) RaiseIoError(errno, path, where);
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    if (got < want) return st.st_size;  // the file shrank under us: append at its old end
    for (size_t i = want; i > 0; --i) {
      if (static_cast<unsigned char>(chunk[i - 1]) != kEndOfFileMark) return from + static_cast<std::int64_t>(i);
    }
    end = from;
  }
  return 0;
}

[[noreturn]] void RaiseChannelError(const Channel& c, int err, std::source_location where) {
  RaiseErrorAbout(IoErrorNumber(err), c.path, std::strerror(err), where);
}

// Gives an Append file back as the open found it: this run's lines cut off and
// the end marks it removed put back. Only while the file ends where this run's
// writes left it: bytes another writer added since are never cut.
void RestoreAppended(Channel& c) {
  if (!c.marksCut && c.appended == 0) return;
  struct stat st{};
  const std::int64_t base = c.marksCut ? c.markStart : c.foundSize;
  if (::fstat(c.fd, &st) != 0 || st.st_size != base + c.appended) return;
  if (::ftruncate(c.fd, c.marksCut ? c.markStart : c.foundSize) != 0) return;
  if (c.marksCut) {
    const std::string marks(static_cast<size_t>(c.foundSize - c.markStart), static_cast<char>(kEndOfFileMark));
    [[maybe_unused]] const int ignored = WriteAll(c.fd, marks, OnSignal::Continue);
  }
}

// Closes the channel without writing what it holds: an Append file is given
// back as it was found, a Replace channel's new file is removed.
void ForgetChannel(Channel& c) {
  if (c.fd >= 0) {
    FinishWriteBack();
    if (c.mode == OpenMode::Append) RestoreAppended(c);
    ::close(c.fd);
  }
  if (!c.tempPath.empty()) ::unlink(c.tempPath.c_str());
  c = Channel{};
}

// A failure on an open channel: the channel is forgotten (see ForgetChannel), then the error raised.
[[noreturn]] void FailChannel(Channel& c, int err, std::source_location where) {
  const std::string path = c.path;
  ForgetChannel(c);
  RaiseIoError(err, path, where);
}

// Writes `bytes` to the channel's file. An Append file's trailing end marks are
// cut off before its first new line, and what it adds is counted.
void WriteOut(Channel& c, std::string_view bytes, std::source_location where) {
  if (c.mode == OpenMode::Append) {
    if (c.markStart < c.foundSize && !c.marksCut) {
      if (::ftruncate(c.fd, c.markStart) != 0) FailChannel(c, errno, where);
      c.marksCut = true;
    }
    // A write that fails or is interrupted halfway has added bytes too: the
    // file's size then tells how many, for the cut back.
    const auto settle = [&c] {
      struct stat st{};
      if (::fstat(c.fd, &st) == 0) c.appended = st.st_size - (c.marksCut ? c.markStart : c.foundSize);
    };
    int err = 0;
    try {
      err = WriteAll(c.fd, bytes, OnSignal::EndRun);
    } catch (...) {
      settle();
      throw;
    }
    if (err != 0) {
      settle();
      FailChannel(c, err, where);
    }
    c.appended += static_cast<std::int64_t>(bytes.size());
    // Large pieces start their way to the disk now, so that the sync at the
    // finish has little left to wait for.
    if (bytes.size() >= kChannelBufferSize / 2) StartWriteBack(c.fd);
  } else if (const int err = WriteAll(c.fd, bytes, OnSignal::EndRun); err != 0) {
    FailChannel(c, err, where);
  }
}

// Writes the buffered lines out.
void Flush(Channel& c, std::source_location where) {
  if (c.fill == c.repair) return;  // no line yet: the file stays untouched
  WriteOut(c, {c.buffer.data(), c.fill}, where);
  c.fill = 0;
  c.repair = 0;
}

bool FillInput(Channel& c, std::source_location where) {
  if (c.atEnd) return false;
  if (c.buffer.empty()) c.buffer.resize(kBufferSize);
  for (;;) {
    CheckInterrupt();
    ssize_t n = ::read(c.fd, c.buffer.data(), c.buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RaiseChannelError(c, errno, where);
    c.head = 0;
    c.fill = static_cast<size_t>(n);
    if (n == 0) c.atEnd = true;
    return n > 0;
  }
}

// Next byte of an Input channel without taking it; -1 at the end of the file
// (a 1Ah counts as the end and is never taken).
int PeekByte(Channel& c, std::source_location where) {
  if (c.head == c.fill && !FillInput(c, where)) return -1;
  const unsigned char b = static_cast<unsigned char>(c.buffer[c.head]);
  return b == kEndOfFileMark ? -1 : b;
}

// Failures of the disk or device itself, the same for an open as for a read or write.
int DeviceErrorNumber(int err) {
  switch (err) {
    case ENXIO:
    case ENODEV:
      return kDeviceUnavailable;
    case ENOMEDIUM:
      return kDiskNotReady;
    case EMEDIUMTYPE:
      return kDiskMediaError;
    default:
      return kDeviceIoError;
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

}  // namespace

int IoErrorNumber(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskFull;
    case EAGAIN:  // a mandatory lock held by another process
    case EROFS:
      return kPermissionDenied;
    case EACCES:
    case EPERM:
    case EBADF:
    case EISDIR:
    case EINVAL:
      return kPathFileAccessError;
    default:
      return DeviceErrorNumber(err);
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
    case ELOOP:
      return kPathNotFound;
    case ENAMETOOLONG:
      return kBadFileName;
    case EAGAIN:
    case ETXTBSY:
      return kPermissionDenied;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return kPathFileAccessError;
    case ENOSPC:
    case EDQUOT:
      // No room for a new entry in the directory; an open that creates nothing cannot meet it.
      if (creates) return kTooManyFiles;
      return OtherOpenFailure(mode);
    case EIO:
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
    case EMEDIUMTYPE:
      return DeviceErrorNumber(err);
    default:
      return OtherOpenFailure(mode);
  }
}

void RaiseIoError(int err, std::string_view subject, std::source_location where) {
  RaiseErrorAbout(IoErrorNumber(err), subject, std::strerror(err), where);
}

namespace {

// How long an Append open waits for another run that holds the same file (a
// list shared by two boards), in steps that look at pending signals.
constexpr int kListLockWaitMs = 60'000;
constexpr int kLockStepMs = 50;

[[noreturn]] void RaiseOpenError(int err, OpenMode mode, const std::string& path, std::source_location where) {
  RaiseErrorAbout(OpenErrorNumber(err, mode, path), path, std::strerror(err), where);
}

// Opens without waiting for a writer (a FIFO) or a device, then makes the
// descriptor an ordinary blocking one. Gives -1 with errno on failure.
int OpenNoWait(const char* path, int flags, mode_t perms = 0) {
  const int fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC, perms);
  if (fd < 0) return -1;
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// Which kinds of file each mode takes: the marker and the list are plain files;
// the log may also be a device read by position (/dev/null reads as empty).
bool KindFits(OpenMode mode, mode_t kind) {
  if (S_ISREG(kind)) return true;
  return mode == OpenMode::Random && (S_ISCHR(kind) || S_ISBLK(kind));
}

// Takes the exclusive lock on an Append file, waiting for a run that holds it.
void LockList(Channel& c, std::source_location where) {
  for (int waited = 0; ::flock(c.fd, LOCK_EX | LOCK_NB) != 0; waited += kLockStepMs) {
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK || waited >= kListLockWaitMs) {
      const std::string path = c.path;
      ForgetChannel(c);
      if (err == EWOULDBLOCK)
        RaiseErrorAbout(kPermissionDenied, path, "another run has held this file for a minute", where);
      RaiseIoError(err, path, where);
    }
    CheckInterrupt();
    ::poll(nullptr, 0, kLockStepMs);
  }
}

// What an Append file needs before its first new line so that no line is merged with a
// cut one: nothing when it is empty or its last byte before any end marks ends a line.
std::string_view LineEndRepair(int fd, std::int64_t end) {
  if (end == 0) return {};
  char last = '\n';
  if (::pread(fd, &last, 1, end - 1) != 1) return {};
  if (last == '\n') return {};
  return last == '\r' ? "\n" : "\r\n";
}

// A name for a Replace channel's new file that no other attempt uses: the
// process and a random part, so that a fixed process number (a container's
// first process) does not meet the names its earlier runs left.
std::string NewFileName(const std::string& path) {
  std::uint32_t r = 0;
  if (::getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    r = static_cast<std::uint32_t>(ts.tv_nsec) ^ static_cast<std::uint32_t>(ts.tv_sec);
  }
  char part[16];
  std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(r));
  return path + "." + std::to_string(::getpid()) + "-" + part + ".new";
}

char FoldCase(char ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch; }

// Whether `entry` is a new file that a Replace of `base` left behind (a run
// killed before its rename): base, a dot, letters, digits and dashes, ".new".
bool IsLeftover(std::string_view entry, std::string_view base) {
  constexpr std::string_view kSuffix = ".new";
  if (entry.size() <= base.size() + 1 + kSuffix.size() || !entry.ends_with(kSuffix)) return false;
  for (size_t i = 0; i < base.size(); ++i)
    if (FoldCase(entry[i]) != FoldCase(base[i])) return false;
  if (entry[base.size()] != '.') return false;
  for (char ch : entry.substr(base.size() + 1, entry.size() - base.size() - 1 - kSuffix.size()))
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '-')) return false;
  return true;
}

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Removes the new files that earlier runs of a Replace of `path` left behind.
// The run holds its directory's lock, so none of them is another run's.
void RemoveLeftovers(const std::string& path) {
  const std::string dir = DirectoryOf(path);
  const auto slash = path.find_last_of('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> gone;
  while (dirent* e = ::readdir(d))
    if (IsLeftover(e->d_name, base)) gone.emplace_back(dir + "/" + e->d_name);
  ::closedir(d);
  for (const std::string& name : gone) ::unlink(name.c_str());
}

// Whether a Replace that cannot create its new file may rewrite the named file
// in place instead: the directory takes no new entry, the file takes writes.
bool DirectoryRefusesNewFile(int err) {
  return err == EACCES || err == EPERM || err == ENOSPC || err == EDQUOT;
}

// Makes the file named by `path` durable in its directory after a rename. The
// rename has happened when this runs, so a failure here changes nothing the run
// could still undo; a file system that cannot sync a directory says EINVAL.
void SyncDirectoryOf(const std::string& path) {
  const int fd = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  [[maybe_unused]] const int ignored = ::fsync(fd);
  ::close(fd);
}

}  // namespace

void OpenChannel(int channel, const std::string& path, OpenMode mode, std::source_location where) {
  Channel& c = At(channel);
  if (c.fd >= 0) RaiseError(kIllegalFunctionCall, where);
  int fd = -1;
  std::string temp;
  bool inPlace = false;
  switch (mode) {
    case OpenMode::Input:
    case OpenMode::Random:
      fd = OpenNoWait(path.c_str(), O_RDONLY);
      break;
    case OpenMode::Append:
      fd = OpenNoWait(path.c_str(), O_RDWR | O_CREAT | O_APPEND, 0666);
      break;
    case OpenMode::Replace: {
      // The new content goes to a file beside the old one; the close renames
      // it into place, so a failed write never leaves a cut file behind.
      struct stat old{};
      const bool hadOld = ::stat(path.c_str(), &old) == 0;
      if (hadOld && !S_ISREG(old.st_mode))
        RaiseErrorAbout(kPathFileAccessError, path, "not a regular file", where);
      // The rename would get past a file that refuses writing; refuse it as its own open would.
      if (hadOld && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) RaiseOpenError(errno, mode, path, where);
      RemoveLeftovers(path);
      for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = NewFileName(path);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
      }
      if (fd < 0 && hadOld && DirectoryRefusesNewFile(errno)) {
        // A directory the run may not add to, with a marker it may write:
        // the marker is rewritten where it stands.
        temp.clear();
        inPlace = true;
        fd = OpenNoWait(path.c_str(), O_WRONLY);
      }
      if (fd < 0) {
        const int err = errno;
        temp.clear();
        RaiseOpenError(err, mode, path, where);
      }
      if (hadOld && !inPlace) [[maybe_unused]] int ignored = ::fchmod(fd, old.st_mode & 07777);
      break;
    }
  }
  if (fd < 0) RaiseOpenError(errno, mode, path, where);
  c = Channel{};
  c.fd = fd;
  c.mode = mode;
  c.path = path;
  c.tempPath = temp;
  c.inPlace = inPlace;
  struct stat st{};
  if (::fstat(fd, &st) != 0) FailChannel(c, errno, where);
  if (!KindFits(mode, st.st_mode)) {
    ForgetChannel(c);
    RaiseErrorAbout(kPathFileAccessError, path, S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file", where);
  }
  if (mode == OpenMode::Append || mode == OpenMode::Replace) c.buffer.resize(kChannelBufferSize);
  if (mode == OpenMode::Append) {
    LockList(c, where);
    // Its size once the lock is ours: the lines a run that held it added count.
    if (::fstat(fd, &st) != 0) FailChannel(c, errno, where);
    c.foundSize = st.st_size;
    try {
      c.markStart = TrailingMarkStart(fd, path, where);
    } catch (...) {
      ForgetChannel(c);
      throw;
    }
    const std::string_view repair = LineEndRepair(fd, c.markStart);
    if (!repair.empty()) std::memcpy(c.buffer.data(), repair.data(), repair.size());
    c.fill = c.repair = repair.size();
  }
}

void SyncChannel(int channel, std::source_location where) {
  Channel& c = At(channel);
  if (c.fd < 0) return;
  Flush(c, where);
  if (::fsync(c.fd) != 0) FailChannel(c, errno, where);
}

void CloseChannel(int channel, std::source_location where) {
  Channel& c = At(channel);
  if (c.fd < 0) return;
  if (c.mode == OpenMode::Replace && c.inPlace) {
    // One write of the whole new content over the old, then the old's rest cut off.
    const std::int64_t size = static_cast<std::int64_t>(c.fill);
    if (::lseek(c.fd, 0, SEEK_SET) != 0) FailChannel(c, errno, where);
    Flush(c, where);
    if (::ftruncate(c.fd, size) != 0) FailChannel(c, errno, where);
  } else if (c.mode == OpenMode::Append || c.mode == OpenMode::Replace) {
    Flush(c, where);
  }
  if (c.mode == OpenMode::Replace && ::fsync(c.fd) != 0) FailChannel(c, errno, where);
  FinishWriteBack();
  if (::close(c.fd) != 0 && errno != EINTR) {
    const int err = errno;
    c.fd = -1;
    FailChannel(c, err, where);
  }
  c.fd = -1;
  if (!c.tempPath.empty()) {
    if (::rename(c.tempPath.c_str(), c.path.c_str()) != 0) {
      const int err = errno;
      const std::string path = c.path;
      ForgetChannel(c);
      RaiseOpenError(err, OpenMode::Replace, path, where);
    }
    SyncDirectoryOf(c.path);
  }
  c = Channel{};
}

void KeepChannel(int channel) {
  Channel& c = At(channel);
  c.marksCut = false;
  c.appended = 0;
  ForgetChannel(c);
}

bool ChannelIsOpen(int channel) { return At(channel).fd >= 0; }

int ChannelDescriptor(int channel) { return At(channel).fd; }

std::int64_t ChannelFileSize(int channel, std::source_location where) {
  Channel& c = At(channel);
  struct stat st{};
  if (::fstat(c.fd, &st) != 0) RaiseChannelError(c, errno, where);
  return st.st_size;
}

bool ChannelAtEnd(int channel, std::source_location where) {
  Channel& c = At(channel);
  if (c.fd < 0 || c.mode != OpenMode::Input) RaiseError(kIllegalFunctionCall, where);
  return PeekByte(c, where) < 0;
}

Text ReadTextLine(int channel, std::source_location where) {
  Channel& c = At(channel);
  if (c.fd < 0 || c.mode != OpenMode::Input) RaiseError(kIllegalFunctionCall, where);
  if (PeekByte(c, where) < 0) RaiseErrorAbout(kInputPastEndOfFile, c.path, "no line to read", where);
  Text line;
  int previous = -1;
  int taken = 0;
  for (;;) {
    const int b = PeekByte(c, where);
    if (b < 0) break;
    ++c.head;
    if (b == 0x0D && previous != 0x0A) {
      if (PeekByte(c, where) == 0x0A) ++c.head;
      break;
    }
    previous = b;
    // Every byte counts towards the limit, also the NULs that are dropped: a
    // file of nothing but NULs ends here too.
    if (++taken > kMaxTextLength) RaiseErrorAbout(kOutOfStringSpace, c.path, "line longer than 32767 bytes", where);
    if (b == 0x00) continue;
    line.push_back(static_cast<char>(b));
  }
  return line;
}

namespace {

// Lines are never split between two writes, so a failed write can be undone
// to a line boundary: a line that does not fit writes the buffer out first,
// and one longer than the buffer gets a buffer of its size. Kept out of line:
// an upload list takes millions of lines and needs this once per buffer.
[[gnu::noinline]] void MakeRoom(Channel& c, size_t need, std::source_location where) {
  Flush(c, where);
  if (need > c.buffer.size()) c.buffer.resize(need);
}

}  // namespace

char* TextLineRoom(int channel, size_t size, std::source_location where) {
  Channel& c = At(channel);
  if (c.fd < 0 || (c.mode != OpenMode::Append && c.mode != OpenMode::Replace)) RaiseError(kIllegalFunctionCall, where);
  if (size + 2 > c.buffer.size() - c.fill) [[unlikely]] return nullptr;
  return c.buffer.data() + c.fill;
}

void CommitTextLine(int channel, size_t size) {
  Channel& c = At(channel);
  char* at = c.buffer.data() + c.fill;
  at[size] = '\r';
  at[size + 1] = '\n';
  c.fill += size + 2;
}

void WriteTextLine(int channel, std::string_view t, std::source_location where) {
  char* at = TextLineRoom(channel, t.size(), where);
  if (at == nullptr) [[unlikely]] {
    MakeRoom(At(channel), t.size() + 2, where);
    at = TextLineRoom(channel, t.size(), where);
  }
  std::memcpy(at, t.data(), t.size());
  CommitTextLine(channel, t.size());
}

void WriteChannelLines(int channel, std::string_view lines, std::source_location where) {
  Channel& c = At(channel);
  if (c.fd < 0 || c.mode != OpenMode::Append) RaiseError(kIllegalFunctionCall, where);
  // A large piece goes to the file as it is, after what the buffer holds:
  // copying it first would only cost a copy.
  if (lines.size() >= c.buffer.size() / 2) {
    Flush(c, where);
    if (c.fill == 0) {
      WriteOut(c, lines, where);
      return;
    }
  }
  while (!lines.empty()) {
    const size_t n = std::min(lines.size(), c.buffer.size() - c.fill);
    std::memcpy(c.buffer.data() + c.fill, lines.data(), n);
    c.fill += n;
    lines.remove_prefix(n);
    if (c.fill == c.buffer.size()) Flush(c, where);
  }
}

void DiscardChannel(int channel) { ForgetChannel(At(channel)); }

void DiscardAllChannels() {
  for (int ch = 1; ch <= kChannelCount; ++ch) ForgetChannel(At(ch));
}

}  // namespace fenlimar
