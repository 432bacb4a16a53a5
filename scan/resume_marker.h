// The resume marker FENLIMAR.END: the last session-start record a run saw,
// found again by the next run so that it resumes there.
#pragma once

#include <cstdint>
#include <source_location>
#include <string_view>

#include "runtime/text.h"

namespace fenlimar {

/// What FENLIMAR.END (matched ignoring case) holds.
struct Marker {
  Text text;                ///< its first line, or "SKIP" when there is no such file
  std::int64_t record = 0;  ///< the record number on its second line; 0 when there is none
};

/// Reads FENLIMAR.END. Error 62 when the file holds no line, 75 when it is no regular file.
Marker ReadMarker(std::source_location where = std::source_location::current());

/// What `record` becomes once written as a marker line and read back.
Text MarkerForm(std::string_view record);

/// Whether `record` is the one saved as `marker`: a record matches a marker that is not empty
/// when its marker form equals it.
bool RecordMatchesMarker(std::string_view record, std::string_view marker);

/// Where the scan starts, and whether that is the marker's own record.
struct ResumePoint {
  std::int64_t record = 1;
  bool atMarker = false;
};

/// The record to resume at: 1 for "SKIP" (no window shown); else, behind the search window,
/// the marker's numbered record when it still matches the marker, otherwise the first record
/// matching it, searched with the window's counter; 1 when none matches. The window is left
/// open; the run closes it.
ResumePoint FindResumeRecord(const Marker& marker, std::int64_t recordCount, float recordCountReal);

/// Shows record number `i` in the search window's counter, right-aligned ending in column 35.
void ShowSearchCounter(std::int64_t i);

/// Makes sure that the marker can be saved at the end of the run, before anything is written:
/// its new file is created beside it, or, where the directory takes no new file, FENLIMAR.END
/// itself is opened to be rewritten in place. Raises when neither can be done.
void PrepareMarker(std::source_location where = std::source_location::current());

/// Saves `sessionStart`, the start record of session number `record`, as the marker: two lines,
/// the record's bytes and its number (the number left out where the line reader would take it
/// for part of the record). Durable when it returns.
void SaveMarker(std::string_view sessionStart, std::int64_t record,
                std::source_location where = std::source_location::current());

}  // namespace fenlimar
