#include "scan/callers_log.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "runtime/error_report.h"
#include "runtime/file.h"
#include "runtime/file_names.h"
#include "runtime/signals.h"

namespace fenlimar {
namespace {

// The window: 16,384 records (1 MiB). A forward refill keeps the last records
// of the old window, so going back to a session's first record rarely reads again.
constexpr std::int64_t kWindowRecords = 16384;
constexpr std::int64_t kKeptRecords = 512;

// Page-aligned: the kernel copies into a buffer that is not even 64-byte
// aligned several times more slowly on some processors. Only the pages the
// log's size needs are ever touched. A record's room after it (kRecordRoom)
// is the next records' bytes, or at the end this padding.
alignas(4096) char g_windowBytes[kWindowRecords * kRecordLength + kRecordRoom];

struct Log {
  File file;
  std::int64_t size = 0;
  std::int64_t records = 0;
};

Log g_log;

// Reads `records` records from record `from` into `dest`; what the file no longer holds is 00h.
void ReadRecords(std::int64_t from, std::int64_t records, char* dest, std::source_location where) {
  const size_t want = static_cast<size_t>(records * kRecordLength);
  const size_t got = ReadFileAt(g_log.file, dest, want, (from - 1) * kRecordLength, where);
  if (got < want) std::memset(dest + got, 0, want - got);
}

void Refill(std::int64_t n, std::source_location where) {
  log_window::Span& w = log_window::g_span;
  const std::int64_t oldFirst = w.first;
  const std::int64_t oldLast = w.end - 1;
  std::int64_t newFirst = n;
  if (n > oldLast) newFirst = std::max<std::int64_t>(n - kKeptRecords, 1);
  const std::int64_t newCount = std::min<std::int64_t>(kWindowRecords, g_log.records - newFirst + 1);
  std::int64_t reuse = 0;
  if (oldLast >= oldFirst && newFirst >= oldFirst && newFirst <= oldLast) {
    reuse = std::min(oldLast - newFirst + 1, newCount);
    std::memmove(g_windowBytes, g_windowBytes + (newFirst - oldFirst) * kRecordLength,
                 static_cast<size_t>(reuse * kRecordLength));
  }
  // The window is empty while it is refilled, so a failed read leaves nothing stale.
  w = log_window::Span{g_windowBytes, 1, 1};
  ReadRecords(newFirst + reuse, newCount - reuse, g_windowBytes + reuse * kRecordLength, where);
  w = log_window::Span{g_windowBytes, newFirst, newFirst + newCount};
}

}  // namespace

namespace log_window {

std::string_view ReadOutside(std::int64_t n, std::source_location where) {
  if (n < 1 || n > g_log.records) RaiseError(kIllegalFunctionCall, where);
  Refill(n, where);
  return {g_span.bytes + (n - g_span.first) * kRecordLength, static_cast<size_t>(kRecordLength)};
}

}  // namespace log_window

void OpenLog(const std::string& path, std::source_location where) {
  // The characters a file name may not hold are looked for in the path as it was
  // given: the directory the board lives in may be named anything.
  if (IsBadFileName(path) || IsBadFileName(AbsolutePath(path), FileNameRule::LengthOnly))
    RaiseErrorAbout(kBadFileName, path, "a file name may not hold control characters or \" + , : ; < = > [ ] | * ?", where);
  g_log.file = OpenFile(path, OpenMode::Random, where);
  g_log.size = FileSize(g_log.file, where);
  g_log.records = g_log.size / kRecordLength;
  log_window::g_span = log_window::Span{g_windowBytes, 1, 1};
}

const std::string& LogPath() { return g_log.file.path(); }

std::int64_t RecordCount() { return g_log.records; }

float RecordCountReal() { return static_cast<float>(g_log.size) / 64.0f; }

void ResetLog() {
  g_log.file.Close();
  g_log = Log{};
  log_window::g_span = log_window::Span{g_windowBytes, 1, 1};
}

}  // namespace fenlimar
