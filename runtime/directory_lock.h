// The run's lock on a directory, so that a second run there cannot interleave with this one.
#pragma once

#include <source_location>

#include "runtime/directory.h"

namespace fenlimar {

/// Holds an exclusive lock on an open Directory. The lock creates no file; it goes with the
/// directory's descriptor, also when the run is killed, or when this object goes.
class DirectoryLock {
 public:
  DirectoryLock() = default;
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  /// Takes the lock on `dir`, which must outlive it; a second run in the same directory is
  /// refused at once (error 70).
  void Take(const Directory& dir, std::source_location where = std::source_location::current());

 private:
  int fd_ = -1;  // the locked directory's descriptor, not ours to close
};

}  // namespace fenlimar
