// The upload list FENLIMAR.INF: one line per upload, echoed on the console.
#pragma once

#include <cstddef>
#include <source_location>
#include <string_view>

#include "runtime/text.h"

namespace fenlimar {

/// Opens the upload list (FENLIMAR.INF in the current directory, matched ignoring case)
/// for appending as channel 2, creating it when missing, and takes its lock.
void OpenList(std::source_location where = std::source_location::current());

/// Writes out the list's lines and makes them durable; the list stays open and locked.
void SaveList(std::source_location where = std::source_location::current());

/// Closes the saved list, keeping its lines (the marker that names them is saved).
void KeepList();

/// The parts of an upload line are copied in fixed-size pieces that may read past the
/// part: from a file name's start 16 bytes can be read, from a caller name's 64 (each lies
/// in a record with the log's room after it, or in a copy as long).
constexpr size_t kNameRoom = 16;
constexpr size_t kCallerRoom = 64;

/// What every upload line of one session shares: the stamp (at most 18 bytes) and the
/// caller name (at most 64, see kCallerRoom). A line copies them from where they lie.
struct SessionParts {
  std::string_view stamp;
  std::string_view callerName;
};

/// The line for one upload: the file name in a field of 12, two blanks, the stamp,
/// two blanks, the caller name.
Text BuildUploadLine(std::string_view fileName, std::string_view stamp, std::string_view callerName);

/// One upload's line to emit: its file name (see kNameRoom), at most 12 bytes of which
/// are shown, and its session's parts.
struct UploadLine {
  const char* name = nullptr;
  size_t nameLength = 0;
  const SessionParts* session = nullptr;
};

/// Prints the lines of `count` uploads on the console in turn, then appends them to the
/// upload list. With standard output redirected, the list takes the lines from there as
/// standard output is written out.
void EmitUploads(const UploadLine* lines, size_t count);

}  // namespace fenlimar
