#include "runtime/file_channel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "runtime/error_report.h"

namespace fenlimar {
namespace {

// Sequential data is buffered per channel and written out when the buffer
// fills and at the close. An upload list grows by many megabytes on a large
// log: a large buffer keeps the writes few (kChannelBufferSize).
constexpr size_t kBufferSize = 4096;
constexpr unsigned char kEndOfFileMark = 0x1A;

struct Channel {
  int fd = -1;
  OpenMode mode = OpenMode::Input;
  std::string path;       // the name given to OpenChannel
  std::string tempPath;   // Replace: the new file, renamed over `path` at the close
  std::vector<char> buffer;
  size_t head = 0;        // Input: next unread byte in buffer
  size_t fill = 0;        // bytes held in buffer
  bool atEnd = false;     // Input: the file has no more bytes to give
  std::int64_t writeAt = 0;     // Append/Replace: file offset of buffer[0]
  std::int64_t truncateTo = -1; // Append: a trailing run of end marks to cut before the first write
  std::int64_t markedSize = 0;  // Append: the file's size with that run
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
std::int64_t TrailingMarkStart(int fd, std::source_location where) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) RaiseIoError(errno, where);
  std::int64_t end = st.st_size;
  char chunk[512];
  while (end > 0) {
    const std::int64_t from = std::max<std::int64_t>(0, end - static_cast<std::int64_t>(sizeof chunk));
    const size_t want = static_cast<size_t>(end - from);
    size_t got = 0;
    while (got < want) {
      ssize_t n = ::pread(fd, chunk + got, want - got, from + static_cast<std::int64_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) RaiseIoError(errno, where);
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

// Writes all of `data` at `offset`; gives 0 or the errno of the failure
// (ENOSPC for a write that stores nothing).
int WriteAll(int fd, const char* data, size_t size, std::int64_t offset, size_t& written) {
  written = 0;
  while (written < size) {
    ssize_t n = ::pwrite(fd, data + written, size - written, offset + static_cast<std::int64_t>(written));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    written += static_cast<size_t>(n);
  }
  return 0;
}

void ForgetChannel(Channel& c) {
  if (c.fd >= 0) ::close(c.fd);
  if (!c.tempPath.empty()) ::unlink(c.tempPath.c_str());
  c = Channel{};
}

// Writes the buffered bytes out. On failure the file keeps only whole lines:
// an Append file is cut back to where this write began and, when this was
// its first write, gets back the end marks it had. The channel is then closed
// without its remaining data, and the error is raised.
void Flush(Channel& c, std::source_location where) {
  if (c.fill == 0) return;
  std::int64_t marks = 0;  // end marks removed by this write
  if (c.truncateTo >= 0) {
    marks = c.markedSize - c.truncateTo;
    if (::ftruncate(c.fd, c.truncateTo) != 0) {
      const int err = errno;
      ForgetChannel(c);
      RaiseIoError(err, where);
    }
    c.truncateTo = -1;
  }
  size_t written = 0;
  const int err = WriteAll(c.fd, c.buffer.data(), c.fill, c.writeAt, written);
  if (err != 0) {
    if (c.mode == OpenMode::Append && (written > 0 || marks > 0)) {
      // Best effort: the room the marks took was freed a moment ago.
      [[maybe_unused]] int cut = ::ftruncate(c.fd, c.writeAt);
      const std::string restored(static_cast<size_t>(marks), static_cast<char>(kEndOfFileMark));
      size_t ignored = 0;
      if (marks > 0) WriteAll(c.fd, restored.data(), restored.size(), c.writeAt, ignored);
    }
    ForgetChannel(c);
    RaiseIoError(err, where);
  }
  c.writeAt += static_cast<std::int64_t>(c.fill);
  c.fill = 0;
}

bool FillInput(Channel& c, std::source_location where) {
  if (c.atEnd) return false;
  if (c.buffer.empty()) c.buffer.resize(kBufferSize);
  for (;;) {
    ssize_t n = ::read(c.fd, c.buffer.data(), c.buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RaiseIoError(errno, where);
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

void RaiseIoError(int err, std::source_location where) { RaiseError(IoErrorNumber(err), where); }

void OpenChannel(int channel, const std::string& path, OpenMode mode, std::source_location where) {
  Channel& c = At(channel);
  if (c.fd >= 0) RaiseError(kIllegalFunctionCall, where);
  int fd = -1;
  std::string temp;
  switch (mode) {
    case OpenMode::Input:
    case OpenMode::Random:
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      break;
    case OpenMode::Append:
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      break;
    case OpenMode::Replace: {
      // The new content goes to a file beside the old one; the close renames
      // it into place, so a failed write never leaves a cut file behind.
      struct stat old{};
      const bool hadOld = ::stat(path.c_str(), &old) == 0;
      if (hadOld && S_ISDIR(old.st_mode)) RaiseError(kPathFileAccessError, where);
      // The rename would get past a file that refuses writing; refuse it as its own open would.
      if (hadOld && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) RaiseError(OpenErrorNumber(errno, mode, path), where);
      // A name left by an earlier run that was killed is passed over.
      for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = path + "." + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".new";
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
      }
      if (fd < 0) RaiseError(OpenErrorNumber(errno, mode, path), where);
      if (hadOld) [[maybe_unused]] int ignored = ::fchmod(fd, old.st_mode & 07777);
      break;
    }
  }
  if (fd < 0) RaiseError(OpenErrorNumber(errno, mode, path), where);
  if (mode != OpenMode::Replace) {
    struct stat st{};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      RaiseError(kPathFileAccessError, where);
    }
  }
  c = Channel{};
  c.fd = fd;
  c.mode = mode;
  c.path = path;
  c.tempPath = temp;
  if (mode == OpenMode::Append || mode == OpenMode::Replace) c.buffer.resize(kChannelBufferSize);
  if (mode == OpenMode::Append) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
      const int err = errno;
      ForgetChannel(c);
      RaiseIoError(err, where);
    }
    try {
      c.writeAt = TrailingMarkStart(fd, where);
    } catch (...) {
      ForgetChannel(c);
      throw;
    }
    if (c.writeAt < st.st_size) {
      c.truncateTo = c.writeAt;
      c.markedSize = st.st_size;
    }
  }
}

void CloseChannel(int channel, std::source_location where) {
  Channel& c = At(channel);
  if (c.fd < 0) return;
  if (c.mode == OpenMode::Append || c.mode == OpenMode::Replace) Flush(c, where);
  if (c.mode == OpenMode::Replace) {
    if (::fsync(c.fd) != 0 && errno != EINVAL) {
      const int err = errno;
      ForgetChannel(c);
      RaiseIoError(err, where);
    }
  }
  const int fd = c.fd;
  c.fd = -1;
  if (::close(fd) != 0 && errno != EINTR) {
    const int err = errno;
    ForgetChannel(c);
    RaiseIoError(err, where);
  }
  if (c.mode == OpenMode::Replace) {
    if (::rename(c.tempPath.c_str(), c.path.c_str()) != 0) {
      const int err = errno;
      ForgetChannel(c);
      RaiseError(OpenErrorNumber(err, OpenMode::Replace, c.path), where);
    }
  }
  c = Channel{};
}

void CloseAllChannels(std::source_location where) {
  for (int ch = 1; ch <= kChannelCount; ++ch) CloseChannel(ch, where);
}

bool ChannelIsOpen(int channel) { return At(channel).fd >= 0; }

int ChannelDescriptor(int channel) { return At(channel).fd; }

std::int64_t ChannelFileSize(int channel, std::source_location where) {
  struct stat st{};
  if (::fstat(At(channel).fd, &st) != 0) RaiseIoError(errno, where);
  return st.st_size;
}

Text ReadTextLine(int channel, std::source_location where) {
  Channel& c = At(channel);
  if (c.fd < 0 || c.mode != OpenMode::Input) RaiseError(kIllegalFunctionCall, where);
  if (PeekByte(c, where) < 0) RaiseError(kInputPastEndOfFile, where);
  Text line;
  int previous = -1;
  for (;;) {
    const int b = PeekByte(c, where);
    if (b < 0) break;
    ++c.head;
    if (b == 0x0D && previous != 0x0A) {
      if (PeekByte(c, where) == 0x0A) ++c.head;
      break;
    }
    previous = b;
    if (b == 0x00) continue;
    if (line.size() >= static_cast<size_t>(kMaxTextLength)) RaiseError(kOutOfStringSpace, where);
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

void WriteTextLine(int channel, std::string_view t, std::source_location where) {
  Channel& c = At(channel);
  if (c.fd < 0 || (c.mode != OpenMode::Append && c.mode != OpenMode::Replace)) RaiseError(kIllegalFunctionCall, where);
  const size_t need = t.size() + 2;
  if (need > c.buffer.size() - c.fill) [[unlikely]] MakeRoom(c, need, where);
  char* at = c.buffer.data() + c.fill;
  std::memcpy(at, t.data(), t.size());
  at[t.size()] = '\r';
  at[t.size() + 1] = '\n';
  c.fill += need;
}

void DiscardChannel(int channel) { ForgetChannel(At(channel)); }

void DiscardAllChannels() {
  for (int ch = 1; ch <= kChannelCount; ++ch) ForgetChannel(At(ch));
}

}  // namespace fenlimar
