#include "runtime/write_all.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "runtime/signals.h"

namespace fenlimar {
namespace {

// How long one wait for a descriptor lasts before the pending signals are
// looked at again: a signal that came just before the wait began is not lost.
constexpr int kWaitStepMs = 100;
// The steps a Bounded write waits in all.
constexpr int kBoundedWaitSteps = 10;

// Whether the write is to stop waiting: a signal ends the run (it throws) or,
// for GiveUp, an ending signal is pending.
bool StopsWaiting(OnSignal onSignal) {
  if (onSignal == OnSignal::EndRun) CheckInterrupt();
  return onSignal == OnSignal::GiveUp && PendingSignal() != 0;
}

// Waits until `fd` can take bytes, a signal stops the wait, the descriptor
// fails or, for Bounded, the steps left (`steps`) are used up. Gives 0 or an errno.
int WaitWritable(int fd, OnSignal onSignal, int& steps) {
  for (;;) {
    if (StopsWaiting(onSignal)) return EINTR;
    pollfd p{fd, POLLOUT, 0};
    const int n = ::poll(&p, 1, kWaitStepMs);
    if (n < 0 && errno != EINTR) return errno;
    if (n == 0 && onSignal == OnSignal::Bounded && --steps <= 0) return EINTR;
    if (n <= 0) continue;
    if ((p.revents & POLLNVAL) != 0) return EBADF;
    // POLLERR and POLLHUP: the write that follows tells what went wrong.
    return 0;
  }
}

// Whether a write to `fd` can block until a reader or a device makes room: a
// write to a regular file never waits for anybody.
bool MayWaitForRoom(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
}

// The loop itself; `offset` -1: at the descriptor's position.
int WriteLoop(int fd, std::string_view bytes, std::int64_t offset, OnSignal onSignal) {
  const char* data = bytes.data();
  size_t size = bytes.size();
  bool waits = false;  // known once the first write could not take everything
  int steps = kBoundedWaitSteps;
  while (size > 0) {
    if (onSignal == OnSignal::EndRun) CheckInterrupt();
    if (waits) {
      if (const int err = WaitWritable(fd, onSignal, steps); err != 0) return err;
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
    if (errno == EINTR) {
      // A blocking descriptor waits inside the write.
      if (StopsWaiting(onSignal)) return EINTR;
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      waits = true;
      continue;
    }
    return errno;
  }
  return 0;
}

}  // namespace

int WriteAll(int fd, std::string_view bytes, OnSignal onSignal) { return WriteLoop(fd, bytes, -1, onSignal); }

int WriteAllAt(int fd, std::string_view bytes, std::int64_t offset, OnSignal onSignal) {
  return WriteLoop(fd, bytes, offset, onSignal);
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
