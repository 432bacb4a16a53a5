// The run: one straight pass from the command line to the final clear screen.
#pragma once

#include <string>

namespace fenlimar {

/// Where a run works: the board's directory (opened once, first of all; a relative callers
/// log is looked for there too) and the descriptor standard output is written to. The
/// program's own run: the current directory and descriptor 1; a run in a test's process: a
/// scratch directory and a file of the test's.
struct RunPlace {
  std::string board = ".";
  int stdoutFd = 1;
};

/// Runs the program with its command-line arguments in `place`; gives the exit status:
/// 0 finished (also at a session without a closing record), 1 ended by a run-time error,
/// 2 command-line failure, 255 start-up environment failure, 128 + n ended by signal n.
int RunFenlimar(int argc, const char* const* argv, const RunPlace& place = {});

}  // namespace fenlimar
