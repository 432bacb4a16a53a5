// Reading the callers log by record number through its window: whatever the
// order of the reads, each gives the record's bytes as the file holds them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "runtime/error_report.h"
#include "runtime/directory.h"
#include "scan/callers_log.h"
#include "tests/test_support.h"

namespace fenlimar::testing {
namespace {

// Three windows and a part of one more (a window is 16,384 records), so that
// forward refills keep records, refills go back, and the last read is short.
constexpr std::int64_t kRecords = 3 * 16384 + 777;

std::string NumberedRecord(std::int64_t r, char tag) {
  return Record(std::string(1, tag) + " record " + std::to_string(r));
}

class CallersLogReads : public ::testing::Test {
 protected:
  // Writes a log of `records` numbered records marked `tag` (and `tail` bytes of a
  // record more) and opens it in `log`.
  void OpenNumberedLog(CallersLog& log, const std::string& name, std::int64_t records, char tag, size_t tail = 0) {
    std::string bytes;
    bytes.reserve(static_cast<size_t>(records) * kRecordLength + tail);
    for (std::int64_t r = 1; r <= records; ++r) bytes += NumberedRecord(r, tag);
    bytes += std::string(tail, tag);
    WriteFile(dir_.File(name), bytes);
    log.Open(Directory(dir_.path()), name);
    ASSERT_EQ(log.RecordCount(), records);
  }
  ScratchDir dir_;
};

TEST_F(CallersLogReads, RunsInOrderGiveTheWholeFile) {
  CallersLog log;
  OpenNumberedLog(log, "c.log", kRecords, 'A', 36);
  EXPECT_EQ(log.RecordCountReal(), static_cast<float>(kRecords * 64 + 36) / 64.0f);
  // Runs as the search and the scan ask for them, across the window's ends; each
  // run's last record has its room after it, which can be read (the sanitizer
  // build sees to it).
  for (const std::int64_t length : {CallersLog::kLongestRun, std::int64_t{64}, std::int64_t{1}}) {
    for (std::int64_t next = 1; next <= kRecords;) {
      const std::int64_t n = std::min(length, kRecords - next + 1);
      const char* run = log.Records(next, n);
      for (std::int64_t i = 0; i < n; ++i)
        ASSERT_EQ(std::string_view(run + i * kRecordLength, kRecordLength), NumberedRecord(next + i, 'A')) << next + i;
      const std::string room(run + n * kRecordLength, kRecordRoom);
      ASSERT_EQ(room.size(), static_cast<size_t>(kRecordRoom));
      next += n;
    }
  }
}

TEST_F(CallersLogReads, AnyOrderOfReadsGivesEachRecordsBytes) {
  CallersLog log;
  OpenNumberedLog(log, "c.log", kRecords, 'B');
  // Mostly forward, as the scan goes, with steps back to a session's start
  // (some past what a forward refill keeps) and jumps either way.
  std::mt19937 rng(11);
  std::int64_t r = 1;
  std::int64_t marksPassed = 0;  // forward steps onto the first record after a 16,384-record mark
  for (int step = 0; step < 200000; ++step) {
    ASSERT_EQ(log.Record(r), NumberedRecord(r, 'B')) << "record " << r << " at step " << step;
    const unsigned pick = rng() % 1000;
    if (pick < 998)
      ++r;
    else if (pick == 998)
      r -= static_cast<std::int64_t>(rng() % 700);
    else
      r = 1 + static_cast<std::int64_t>(rng() % kRecords);
    r = std::clamp<std::int64_t>(r, 1, kRecords);
    if (pick < 998 && r % 16384 == 1) ++marksPassed;
  }
  EXPECT_GT(marksPassed, 3);  // the walk went forward through the log, not only jumped about
}

TEST_F(CallersLogReads, ANewReaderSeesOnlyItsOwnLog) {
  // A reader left part-way, its window full; the next reader, of another log, reads only its own.
  {
    CallersLog first;
    OpenNumberedLog(first, "first.log", kRecords, 'C');
    ASSERT_EQ(first.Record(16385), NumberedRecord(16385, 'C'));
  }
  CallersLog second;
  OpenNumberedLog(second, "second.log", kRecords, 'D');
  for (const std::int64_t r :
       {std::int64_t{1}, std::int64_t{16384}, std::int64_t{16385}, std::int64_t{32257}, std::int64_t{40000}, kRecords})
    EXPECT_EQ(second.Record(r), NumberedRecord(r, 'D')) << "record " << r;
  for (std::int64_t r = 1; r <= kRecords; ++r) ASSERT_EQ(second.Record(r), NumberedRecord(r, 'D')) << "record " << r;
}

TEST_F(CallersLogReads, ARecordOutsideTheLogIsError5) {
  CallersLog log;
  OpenNumberedLog(log, "c.log", 100, 'E');
  ASSERT_EQ(log.Record(50), NumberedRecord(50, 'E'));  // the whole log in the window
  for (const auto& [n, count] : {std::pair<std::int64_t, std::int64_t>{0, 1}, {101, 1}, {100, 2}, {-5, 1}}) {
    try {
      log.Records(n, count);
      ADD_FAILURE() << "records " << n << " (" << count << ") read";
    } catch (const RunError& e) {
      EXPECT_EQ(e.code & 0xFF, kIllegalFunctionCall) << n;
    }
  }
  EXPECT_EQ(log.Record(100), NumberedRecord(100, 'E'));  // the window still reads
}

}  // namespace
}  // namespace fenlimar::testing
