// What a run started now would need and not find: the dry run's warnings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fenlimar {

class Directory;
struct MarkerFile;

/// One thing that would stop a run, as a diagnostic's subject (the file) and text (the
/// reason, then what the run would do).
struct Obstacle {
  std::string subject;
  std::string text;
};

/// What would stop a run started now in the board's directory `board`, as this user: the
/// directory it cannot lock (another run holds it), FENLIMAR.END or FENLIMAR.INF it could not
/// write or make, the list's lock held by another run, no room for the commit of `addBytes`
/// bytes of lines (none when `commits` is false: the run would save nothing). `marker` is
/// FENLIMAR.END as the dry run found it. Changes nothing and takes no lock: a lock held is
/// read from the system's table of locks.
std::vector<Obstacle> WhatWouldStopARun(const Directory& board, const MarkerFile& marker, bool commits,
                                        std::int64_t addBytes);

}  // namespace fenlimar
