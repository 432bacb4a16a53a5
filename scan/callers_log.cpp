#include "scan/callers_log.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "runtime/error_report.h"
#include "runtime/file_channel.h"
#include "runtime/file_names.h"
#include "runtime/signals.h"

namespace fenlimar {
namespace {

constexpr int kLogChannel = 1;
// The window: 16,384 records (1 MiB). A forward refill keeps the last records
// of the old window, so going back to a session's first record rarely reads again.
constexpr std::int64_t kWindowRecords = 16384;
constexpr std::int64_t kKeptRecords = 512;

struct Log {
  std::int64_t size = 0;
  std::int64_t records = 0;
  std::vector<char> window;
  std::int64_t first = 1;  // record number of window[0]
  std::int64_t count = 0;  // records held in the window
};

Log g_log;

// Reads `records` records from record `from` into `dest`; what the file no longer holds is 00h.
void ReadRecords(std::int64_t from, std::int64_t records, char* dest, std::source_location where) {
  const int fd = ChannelDescriptor(kLogChannel);
  const size_t want = static_cast<size_t>(records * kRecordLength);
  size_t got = 0;
  while (got < want) {
    ssize_t n = ::pread(fd, dest + got, want - got, (from - 1) * kRecordLength + static_cast<std::int64_t>(got));
    if (n < 0 && errno == EINTR) {
      CheckInterrupt();
      continue;
    }
    if (n < 0) RaiseIoError(errno, where);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got < want) std::memset(dest + got, 0, want - got);
}

void Refill(std::int64_t n, std::source_location where) {
  std::int64_t newFirst = n;
  if (n > g_log.first + g_log.count - 1) newFirst = std::max<std::int64_t>(n - kKeptRecords, 1);
  const std::int64_t newCount = std::min<std::int64_t>(kWindowRecords, g_log.records - newFirst + 1);
  std::int64_t reuse = 0;
  const std::int64_t oldLast = g_log.first + g_log.count - 1;
  if (g_log.count > 0 && newFirst >= g_log.first && newFirst <= oldLast) {
    reuse = std::min(oldLast - newFirst + 1, newCount);
    std::memmove(g_log.window.data(), g_log.window.data() + (newFirst - g_log.first) * kRecordLength,
                 static_cast<size_t>(reuse * kRecordLength));
  }
  ReadRecords(newFirst + reuse, newCount - reuse, g_log.window.data() + reuse * kRecordLength, where);
  g_log.first = newFirst;
  g_log.count = newCount;
}

}  // namespace

void OpenLog(const std::string& path, std::source_location where) {
  if (IsBadFileName(AbsolutePath(path))) RaiseError(kBadFileName, where);
  OpenChannel(kLogChannel, path, OpenMode::Random, where);
  g_log.size = ChannelFileSize(kLogChannel, where);
  g_log.records = g_log.size / kRecordLength;
  g_log.first = 1;
  g_log.count = 0;
  if (g_log.window.empty()) g_log.window.resize(static_cast<size_t>(kWindowRecords * kRecordLength));
}

std::int64_t RecordCount() { return g_log.records; }

float RecordCountReal() { return static_cast<float>(g_log.size) / 64.0f; }

std::string_view ReadRecord(std::int64_t n, std::source_location where) {
  if (n < 1 || n > g_log.records) RaiseError(kIllegalFunctionCall, where);
  if (n < g_log.first || n >= g_log.first + g_log.count) Refill(n, where);
  return {g_log.window.data() + (n - g_log.first) * kRecordLength, static_cast<size_t>(kRecordLength)};
}

void ResetLog() {
  g_log.size = 0;
  g_log.records = 0;
  g_log.first = 1;
  g_log.count = 0;
}

}  // namespace fenlimar
