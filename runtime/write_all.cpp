#include "runtime/write_all.h"

#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "runtime/signals.h"

namespace fenlimar {
namespace {

// How long one wait for a descriptor lasts before the pending signals are
// looked at again: a signal that came just before the wait began is not lost.
constexpr int kWaitStepMs = 100;

constexpr std::int64_t kNoDeadline = -1;

std::int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// Waits until `fd` can take bytes, a signal ends the run, the descriptor fails or the
// `deadlineMs` (on NowMs; kNoDeadline: none) passes. Gives 0 or an errno.
int WaitWritable(int fd, OnSignal onSignal, std::int64_t deadlineMs) {
  for (;;) {
    if (onSignal == OnSignal::EndRun) CheckInterrupt();
    int stepMs = kWaitStepMs;
    if (deadlineMs != kNoDeadline) {
      const std::int64_t left = deadlineMs - NowMs();
      if (left <= 0) return EAGAIN;
      if (left < stepMs) stepMs = static_cast<int>(left);
    }
    pollfd p{fd, POLLOUT, 0};
    const int n = ::poll(&p, 1, stepMs);
    if (n < 0 && errno != EINTR) return errno;
    if (n <= 0) continue;
    if ((p.revents & POLLNVAL) != 0) return EBADF;
    // POLLERR and POLLHUP: the write that follows tells what went wrong.
    return 0;
  }
}

// Whether a write to `fd` can block until a reader or a device makes room: a
// write to a regular file never waits for anybody.
bool MayWaitForRoom(int fd) {
  struct stat st{};
  return ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
}

// The loop itself; `offset` -1: at the descriptor's position.
int WriteLoop(int fd, std::string_view bytes, std::int64_t offset, OnSignal onSignal, int patienceMs) {
  const char* data = bytes.data();
  size_t size = bytes.size();
  bool waits = false;  // known once the first write could not take everything
  std::int64_t deadlineMs = kNoDeadline;
  while (size > 0) {
    if (onSignal == OnSignal::EndRun) CheckInterrupt();
    if (waits) {
      if (patienceMs >= 0 && deadlineMs == kNoDeadline) deadlineMs = NowMs() + patienceMs;
      if (const int err = WaitWritable(fd, onSignal, deadlineMs); err != 0) return err;
    }
    const ssize_t n = offset < 0 ? ::write(fd, data, size) : ::pwrite(fd, data, size, offset);
    if (n > 0) {
      data += n;
      if (offset >= 0) offset += n;
      size -= static_cast<size_t>(n);
      if (size > 0 && !waits) waits = MayWaitForRoom(fd);
      continue;
    }
    if (n == 0) return ENOSPC;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      waits = true;
      continue;
    }
    return errno;
  }
  return 0;
}

}  // namespace

int WriteAll(int fd, std::string_view bytes, OnSignal onSignal, int patienceMs) {
  return WriteLoop(fd, bytes, -1, onSignal, patienceMs);
}

int WriteAllAt(int fd, std::string_view bytes, std::int64_t offset, OnSignal onSignal) {
  return WriteLoop(fd, bytes, offset, onSignal, -1);
}

ReadResult ReadAllAt(int fd, char* into, size_t size, std::int64_t offset) {
  ReadResult r;
  while (r.bytes < size) {
    const ssize_t n = ::pread(fd, into + r.bytes, size - r.bytes, offset + static_cast<std::int64_t>(r.bytes));
    if (n > 0) {
      r.bytes += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) {
      CheckInterrupt();
      continue;
    }
    r.err = errno;
    break;
  }
  return r;
}

}  // namespace fenlimar
