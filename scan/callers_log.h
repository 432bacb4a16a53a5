// The callers log: 64-byte records read by number through a window buffer.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

namespace fenlimar {

/// Bytes in one record of the callers log.
constexpr int kRecordLength = 64;

/// Opens the callers log at `path` for reading and takes its size once.
/// Error 64 when the absolute path breaks the file-name rules.
void OpenLog(const std::string& path, std::source_location where = std::source_location::current());

/// The path the log was opened by (for the operator's diagnostics).
const std::string& LogPath();

/// Whole records in the log when it was opened: records 1 to this can be read.
std::int64_t RecordCount();

/// The log's size / 64 as a single-precision real (fraction kept), for the search window.
float RecordCountReal();

namespace log_window {
// The records the window holds, numbers first to end - 1; the scan reads every
// record up to three times, so a read inside the window must cost no call.
struct Span {
  const char* bytes = nullptr;  // record `first`
  std::int64_t first = 1;
  std::int64_t end = 1;
};
inline Span g_span;
/// ReadRecord for a record outside the window: checks `n` and refills the window around it.
std::string_view ReadOutside(std::int64_t n, std::source_location where);
}  // namespace log_window

/// Bytes after a record that ReadRecord or ReadRun gives that can be read too (whatever
/// they hold), so that parts of it are copied in fixed-size pieces.
constexpr int kRecordRoom = 64;

/// Record `n` (1 to RecordCount()) as 64 bytes; valid until the next ReadRecord.
/// Bytes the file no longer holds read as 00h.
inline std::string_view ReadRecord(std::int64_t n, std::source_location where = std::source_location::current()) {
  const log_window::Span& w = log_window::g_span;
  if (n >= w.first && n < w.end) [[likely]]
    return {w.bytes + (n - w.first) * kRecordLength, static_cast<size_t>(kRecordLength)};
  return log_window::ReadOutside(n, where);
}

/// Records that lie one after another in the window; valid until the next read.
struct RecordRun {
  const char* bytes = nullptr;
  std::int64_t count = 0;
  /// Record `i` of the run, from 0.
  std::string_view Record(std::int64_t i) const {
    return {bytes + i * kRecordLength, static_cast<size_t>(kRecordLength)};
  }
};

/// Records `n` to at most `last` (n <= last <= RecordCount()) as far as the window holds
/// them, reading the window around `n` when needed: always at least record `n`. A loop
/// over a run costs nothing per record beyond the record itself.
inline RecordRun ReadRun(std::int64_t n, std::int64_t last,
                         std::source_location where = std::source_location::current()) {
  const std::string_view first = ReadRecord(n, where);
  const std::int64_t end = log_window::g_span.end < last + 1 ? log_window::g_span.end : last + 1;
  return {first.data(), end - n};
}

/// Closes the log and forgets its window.
void ResetLog();

}  // namespace fenlimar
