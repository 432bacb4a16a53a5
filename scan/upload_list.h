// The upload list FENLIMAR.INF: one line per upload, echoed on the console.
#pragma once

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

/// The line for one upload: the file name in a field of 12, two blanks, the stamp,
/// two blanks, the caller name.
Text BuildUploadLine(std::string_view fileName, std::string_view stamp, std::string_view callerName);

/// Prints the upload's line on the console, then appends it to the upload list. With standard
/// output redirected, the list takes the line from there as standard output is written out.
void EmitUpload(std::string_view fileName, std::string_view stamp, std::string_view callerName);

}  // namespace fenlimar
