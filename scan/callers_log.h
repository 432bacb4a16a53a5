// The callers log: 64-byte records read by number through a window buffer.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

namespace fenlimar {

/// Bytes in one record of the callers log.
constexpr int kRecordLength = 64;

/// Opens the callers log at `path` for reading as channel 1 and takes its size once.
/// Error 64 when the absolute path breaks the file-name rules.
void OpenLog(const std::string& path, std::source_location where = std::source_location::current());

/// Whole records in the log when it was opened: records 1 to this can be read.
std::int64_t RecordCount();

/// The log's size / 64 as a single-precision real (fraction kept), for the search window.
float RecordCountReal();

/// Record `n` (1 to RecordCount()) as 64 bytes; valid until the next ReadRecord.
/// Bytes the file no longer holds read as 00h.
std::string_view ReadRecord(std::int64_t n, std::source_location where = std::source_location::current());

/// Forgets the open log's window (the channel itself is closed with the other channels).
void ResetLog();

}  // namespace fenlimar
