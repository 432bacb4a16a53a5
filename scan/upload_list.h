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

/// The end every line of one session's uploads shares: the stamp (at most 18 bytes), two
/// blanks and the caller name (at most 64 bytes).
struct LineTail {
  size_t length = 0;
  size_t nameLength = 0;
  char bytes[112];  // past `length`: anything; a line takes the first 96
};

/// Starts a session's tail with its `callerName` (see kCallerRoom), as its start record gives it.
void SetTailName(LineTail& tail, std::string_view callerName,
                 std::source_location where = std::source_location::current());

/// Completes the tail with the `stamp` before the name, as the closing record gives it.
void SetTailStamp(LineTail& tail, std::string_view stamp, std::source_location where = std::source_location::current());

/// The line for one upload: the file name in a field of 12, two blanks, the stamp,
/// two blanks, the caller name.
Text BuildUploadLine(std::string_view fileName, std::string_view stamp, std::string_view callerName);

/// Prints the line of the upload of `fileName` (see kNameRoom) on the console, then appends
/// it to the upload list. With standard output redirected, the list takes the line from
/// there as standard output is written out.
void EmitUpload(std::string_view fileName, const LineTail& tail);

}  // namespace fenlimar
