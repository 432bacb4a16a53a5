// The one loop that writes a whole buffer to a descriptor (standard output,
// the files and the terminal all go through it), and the one that reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fenlimar {

/// What a signal that arrives during the write does:
enum class OnSignal {
  EndRun,    ///< an ending signal ends the run (RunInterrupted)
  Continue,  ///< the write goes on (the writes made while the run is already ending)
  GiveUp,    ///< the write goes on, but a pending ending signal ends its waits: the end's
             ///< writes to a terminal that may take nothing for long (stopped with Ctrl-S)
  Bounded,   ///< the write goes on through signals, but gives up once it has waited about a
             ///< second in all: an end by a signal, on a terminal stopped with Ctrl-S
};

/// Writes all of `bytes` to `fd`: a short write goes on with the rest, an interrupted call
/// is made again, and a descriptor that cannot take bytes now (a full pipe, a non-blocking
/// descriptor) is waited for, in bounded steps that look at pending signals between them, for
/// as long as it takes. Gives 0, or the errno of the failure (ENOSPC for a write that stores
/// nothing; EINTR when GiveUp or Bounded gave up).
int WriteAll(int fd, std::string_view bytes, OnSignal onSignal);

/// WriteAll at `offset` of a regular file (pwrite): the descriptor's own position does not move.
int WriteAllAt(int fd, std::string_view bytes, std::int64_t offset, OnSignal onSignal);

/// What a read got: the bytes read (fewer than asked only at the end of the file) or the errno
/// of a failure (0: none).
struct ReadResult {
  size_t bytes = 0;
  int err = 0;
};

/// Reads up to `size` bytes at `offset` (pread), going on after short reads and interrupted
/// calls until the end of the file; an ending signal that interrupts a read ends the run.
ReadResult ReadAllAt(int fd, char* into, size_t size, std::int64_t offset);

}  // namespace fenlimar
