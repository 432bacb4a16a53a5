// The callers log: 64-byte records read by number through a window buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "runtime/file.h"

namespace fenlimar {

class Directory;

/// Bytes in one record of the callers log.
constexpr int kRecordLength = 64;

/// Bytes after a record that Records gives that can be read too (whatever they hold), so
/// that parts of it are copied in fixed-size pieces.
constexpr int kRecordRoom = 64;

/// The callers log opened for reading, and the window of its records the run reads through.
/// The scan reads every record once or twice in order and the resume search every record
/// once, so a read inside the window costs no call.
class CallersLog {
 public:
  /// The most records one call of Records takes.
  static constexpr std::int64_t kLongestRun = 4096;

  CallersLog() = default;
  CallersLog(const CallersLog&) = delete;
  CallersLog& operator=(const CallersLog&) = delete;

  /// Opens the log at `path` (a relative one in `base`) for reading and takes its size once.
  /// Error 64 when the absolute path breaks the file-name rules.
  void Open(const Directory& base, const std::string& path,
            std::source_location where = std::source_location::current());

  /// Closes the log.
  void Close() { file_.Close(); }

  /// The path the log was opened by (for the operator's diagnostics).
  const std::string& path() const { return file_.path(); }

  /// Whole records in the log when it was opened: records 1 to this can be read.
  std::int64_t RecordCount() const { return records_; }

  /// The log's size / 64 as a single-precision real (fraction kept), for the search window.
  float RecordCountReal() const { return static_cast<float>(size_) / 64.0f; }

  /// Records `n` to `n + count - 1` (1 <= n, count <= kLongestRun, up to RecordCount()), one
  /// after another, each followed by kRecordRoom bytes that can be read; valid until the next
  /// read. Bytes the file no longer holds read as 00h.
  const char* Records(std::int64_t n, std::int64_t count,
                      std::source_location where = std::source_location::current()) {
    if (n >= first_ && n + count <= end_) [[likely]]
      return bytes_ + (n - first_) * kRecordLength;
    return ReadOutside(n, count, where);
  }

  /// Record `n` as 64 bytes; valid until the next read.
  std::string_view Record(std::int64_t n, std::source_location where = std::source_location::current()) {
    return {Records(n, 1, where), static_cast<size_t>(kRecordLength)};
  }

 private:
  struct FreeWindow {
    void operator()(char* p) const;
  };
  const char* ReadOutside(std::int64_t n, std::int64_t count, std::source_location where);

  File file_;
  std::int64_t size_ = 0;
  std::int64_t records_ = 0;
  std::unique_ptr<char, FreeWindow> window_;
  // The records the window holds: numbers first_ to end_ - 1, from bytes_ on.
  const char* bytes_ = nullptr;
  std::int64_t first_ = 1;
  std::int64_t end_ = 1;
};

}  // namespace fenlimar
