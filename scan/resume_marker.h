// The resume marker FENLIMAR.END: the last session-start record a run saw,
// found again by the next run so that it resumes there.
#pragma once

#include <cstdint>
#include <source_location>
#include <string_view>

#include "runtime/text.h"

namespace fenlimar {

/// The first line of FENLIMAR.END (matched ignoring case), or "SKIP" when there is no such
/// file. Error 62 when the file holds no line.
Text ReadMarker(std::source_location where = std::source_location::current());

/// What `record` becomes once written as a marker line and read back.
Text MarkerForm(std::string_view record);

/// Whether `record` is the one saved as `marker`: a record matches a marker that is not empty
/// when its marker form equals it.
bool RecordMatchesMarker(std::string_view record, std::string_view marker);

/// The record to resume at: 1 for "SKIP" (no window shown), else the first record matching
/// `marker`, searched behind the search window with its counter, or 1 when none matches.
/// The window is left open; the run closes it.
std::int64_t FindResumeRecord(const Text& marker, std::int64_t recordCount, float recordCountReal);

/// Shows record number `i` in the search window's counter, right-aligned ending in column 35.
void ShowSearchCounter(std::int64_t i);

/// Replaces FENLIMAR.END with `lastSessionStart` as its only line.
void SaveMarker(std::string_view lastSessionStart,
                std::source_location where = std::source_location::current());

}  // namespace fenlimar
