// The one loop that writes a whole buffer to a descriptor: standard output,
// the files and the terminal all go through it.
#pragma once

#include <string_view>

namespace fenlimar {

/// What a signal that arrives during the write does:
enum class OnSignal {
  EndRun,    ///< an ending signal ends the run (RunInterrupted)
  Continue,  ///< the write goes on (the writes made while the run is already ending)
  GiveUp,    ///< the write goes on, but a pending ending signal ends its waits: the end's
             ///< writes to a terminal that may take nothing for long (stopped with Ctrl-S)
};

/// Writes all of `bytes` to `fd`: a short write goes on with the rest, an interrupted call
/// is made again, and a descriptor that cannot take bytes now (a full pipe, a non-blocking
/// descriptor) is waited for, in bounded steps that look at pending signals between them, for
/// as long as it takes. Gives 0, or the errno of the failure (ENOSPC for a write that stores
/// nothing; EINTR when GiveUp gave up).
int WriteAll(int fd, std::string_view bytes, OnSignal onSignal);

}  // namespace fenlimar
