// Reading the callers log by record number through its window: whatever the
// order of the reads, each gives the record's bytes as the file holds them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "scan/callers_log.h"
#include "tests/test_support.h"

namespace fenlimar::testing {
namespace {

// Three windows and a part of one more (a window is 16,384 records), so that
// forward refills keep records, refills go back, and the last read is short.
constexpr std::int64_t kRecords = 3 * 16384 + 777;

std::string NumberedRecord(std::int64_t r, char tag) { return Record(std::string(1, tag) + " record " + std::to_string(r)); }

class CallersLogReads : public ::testing::Test {
 protected:
  void SetUp() override { ResetLog(); }
  void TearDown() override { ResetLog(); }
  // Writes a log of `records` numbered records marked `tag` and opens it.
  void OpenNumberedLog(const std::string& name, std::int64_t records, char tag) {
    std::string log;
    log.reserve(static_cast<size_t>(records) * kRecordLength);
    for (std::int64_t r = 1; r <= records; ++r) log += NumberedRecord(r, tag);
    WriteFile(dir_.File(name), log);
    OpenLog(dir_.File(name));
    ASSERT_EQ(RecordCount(), records);
  }
  ScratchDir dir_;
};

TEST_F(CallersLogReads, RunsInOrderGiveTheWholeFile) {
  OpenNumberedLog("c.log", kRecords, 'A');
  std::int64_t next = 1;
  std::int64_t runs = 0;
  while (next <= kRecords) {
    // Runs of at most 1,000 records, as the search asks for them, cut by the window's end.
    const RecordRun run = ReadRun(next, std::min(next + 999, kRecords));
    ASSERT_GE(run.count, 1);
    ASSERT_LE(next + run.count - 1, kRecords);
    for (std::int64_t i = 0; i < run.count; ++i)
      ASSERT_EQ(run.Record(i), NumberedRecord(next + i, 'A')) << "record " << next + i;
    next += run.count;
    ++runs;
  }
  EXPECT_GT(runs, kRecords / 1000);  // window ends cut some runs short
}

TEST_F(CallersLogReads, AnyOrderOfReadsGivesEachRecordsBytes) {
  OpenNumberedLog("c.log", kRecords, 'B');
  // Mostly forward, as the scan goes, with steps back to a session's start
  // (some past what a forward refill keeps) and jumps either way.
  std::mt19937 rng(11);
  std::int64_t r = 1;
  std::int64_t marksPassed = 0;  // forward steps onto the first record after a 16,384-record mark
  for (int step = 0; step < 200000; ++step) {
    ASSERT_EQ(ReadRecord(r), NumberedRecord(r, 'B')) << "record " << r << " at step " << step;
    const unsigned pick = rng() % 1000;
    if (pick < 998) ++r;
    else if (pick == 998) r -= static_cast<std::int64_t>(rng() % 700);
    else r = 1 + static_cast<std::int64_t>(rng() % kRecords);
    r = std::clamp<std::int64_t>(r, 1, kRecords);
    if (pick < 998 && r % 16384 == 1) ++marksPassed;
  }
  EXPECT_GT(marksPassed, 3);  // the walk went forward through the log, not only jumped about
}

TEST_F(CallersLogReads, NextLogNeverSeesTheLastLogsRecords) {
  // The first log is left part-way, its window full; the next log opened reads only its own.
  OpenNumberedLog("first.log", kRecords, 'C');
  ASSERT_EQ(ReadRecord(16385), NumberedRecord(16385, 'C'));
  ResetLog();
  OpenNumberedLog("second.log", kRecords, 'D');
  for (const std::int64_t r : {std::int64_t{1}, std::int64_t{16384}, std::int64_t{16385}, std::int64_t{32257},
                               std::int64_t{40000}, kRecords})
    EXPECT_EQ(ReadRecord(r), NumberedRecord(r, 'D')) << "record " << r;
  for (std::int64_t r = 1; r <= kRecords; ++r) ASSERT_EQ(ReadRecord(r), NumberedRecord(r, 'D')) << "record " << r;
}

}  // namespace
}  // namespace fenlimar::testing
