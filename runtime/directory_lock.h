// The run's lock on the board's directory, where the upload list and the marker live.
#pragma once

#include <source_location>

#include "runtime/file.h"

namespace fenlimar {

/// Holds an exclusive lock on the current directory, so that a second run cannot interleave
/// with this one. The lock creates no file; it goes with the descriptor, also when the run is
/// killed.
class DirectoryLock {
 public:
  /// Takes the lock; a second run in the same directory is refused at once (error 70), a
  /// directory that cannot be opened raises as an open does.
  void Take(std::source_location where = std::source_location::current());

 private:
  File dir_;
};

}  // namespace fenlimar
