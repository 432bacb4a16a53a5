// The run: one straight pass from the command line to the final clear screen.
#pragma once

namespace fenlimar {

/// Runs the program with its command-line arguments; gives the exit status:
/// 0 finished (also at a session without a closing record), 1 ended by a run-time error,
/// 2 command-line failure, 255 start-up environment failure, 128 + n ended by signal n.
int RunFenlimar(int argc, const char* const* argv);

}  // namespace fenlimar
