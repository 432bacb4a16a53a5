#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "runtime/text.h"
#include "scan/plain_scan.h"
#include "tests/fault_support.h"
#include "tests/test_support.h"

namespace fenlimar::testing {
namespace {

// What the plain rule (scan/plain_scan.h) says a run from record `resume` adds and saves.
struct Expected {
  std::string list;
  std::string marker;   // FENLIMAR.END after the run: the last closed session's start, "" when none
  bool closed = true;   // every session found its closing record
  long long stray = 0;  // upload records that no session took in
};

// Where `pattern` first stands in `t`, counted from 1; 0 when it does not.
int PositionOf(std::string_view t, std::string_view pattern) {
  const size_t at = t.find(pattern);
  return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

// `skip`: the session that starts at `resume` was listed before.
Expected PlainRun(const std::string& log, size_t resume, bool skip = false) {
  const PlainScanResult plain = PlainScan(log, static_cast<std::int64_t>(resume), skip);
  EXPECT_EQ(plain.tooFarLeft, 0) << "these logs are all listed";
  Expected e;
  e.list = plain.lines;
  if (plain.result.lastClosedStart != 0)
    e.marker = MarkerFile(plain.result.lastClosedStartRecord, static_cast<long long>(plain.result.lastClosedStart));
  e.closed = plain.result.end == ScanEnd::NoFurtherSession;
  e.stray = plain.result.strayUploads;
  return e;
}

// Logs of several windows' worth of records, so that sessions straddle the
// places where the reader refills its window.
TEST(SessionScan, LongLogsGiveWhatThePlainScanGives) {
  const struct {
    int records;
    int seed;
    const char* flags;
  } cases[] = {
      {40000, 1, ""},
      {40001, 2, "--hostile"},
      {33000, 3, "--open-end"},
      {240000, 5, ""},  // more lines than standard output's buffer takes at once
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const std::string path = dir.File("CALLERS.LOG");
    const std::string log = GenerateLog(
        path, "--records " + std::to_string(c.records) + " --seed " + std::to_string(c.seed) + " " + c.flags);
    const Expected want = PlainRun(log, 1);
    const RunResult r = RunInProcess(dir.path(), {path});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ReadFile(dir.File("FENLIMAR.INF")) == want.list) << c.records << " " << c.flags;
    EXPECT_TRUE(r.out == want.list) << "stdout, " << c.records << " " << c.flags;
    EXPECT_EQ(ReadFile(dir.File("FENLIMAR.END")), want.marker);
  }
}

// Logs where every record may hold any keyword at any column it fits (from the
// seventh on), among bytes that make false candidates for the keywords' first and
// last bytes: sessions of one record to hundreds (the longest with more uploads
// than the scan notes), several in one block of records or across blocks and
// windows, stamps cut by the record's end, names of every length, and uploads
// outside every session, which the operator is told of.
TEST(SessionScan, DenseRandomLogsGiveWhatThePlainScanGives) {
  const struct {
    int records;
    unsigned seed;
    int startPercent, closingPercent, uploadPercent;
  } cases[] = {
      {20000, 1, 15, 15, 25},  // short sessions, many to a block
      {40000, 2, 4, 4, 40},    // sessions across blocks and the window's refills
      {6000, 3, 1, 0, 70},     // a few long sessions with hundreds of uploads each
  };
  for (const auto& c : cases) {
    std::mt19937 rng(c.seed);
    const std::string filler = "fromn at>upld<eFROM 0123456789,:-";
    std::uniform_int_distribution<size_t> pick(0, filler.size() - 1);
    std::uniform_int_distribution<int> percent(0, 99);
    std::string log;
    for (int i = 0; i < c.records; ++i) {
      std::string r(64, ' ');
      for (char& ch : r) ch = filler[pick(rng)];
      // The keywords of the record, each at a column from 7 to the last it fits at.
      auto place = [&](std::string_view kw) {
        std::uniform_int_distribution<int> column(7, 65 - static_cast<int>(kw.size()));
        r.replace(static_cast<size_t>(column(rng) - 1), kw.size(), kw);
      };
      if (percent(rng) < c.uploadPercent) place(">> uploaded <<");
      if (percent(rng) < c.startPercent) place("from");
      // In the third case a session closes now and then, to hundreds of uploads.
      if (percent(rng) < c.closingPercent || (c.closingPercent == 0 && i % 1500 == 1499)) place("on at");
      log += r;
    }
    ScratchDir dir;
    WriteFile(dir.File("CALLERS.LOG"), log);
    const Expected want = PlainRun(log, 1);
    faults::Child child;
    child.dir = dir.path();
    child.args = {"CALLERS.LOG"};
    const RunResult r = faults::RunChild(child);
    EXPECT_EQ(r.status, 0) << c.seed;
    EXPECT_TRUE(ReadFile(dir.File("FENLIMAR.INF")) == want.list) << c.seed;
    EXPECT_TRUE(r.out == want.list) << "stdout, seed " << c.seed;
    EXPECT_EQ(ReadFile(dir.File("FENLIMAR.END")), want.marker) << c.seed;
    ASSERT_GT(want.stray, 0) << c.seed;
    EXPECT_EQ(r.err,
              "fenlimar: CALLERS.LOG: " + std::to_string(want.stray) +
                  " upload records lie outside every session (no logon record with \"from\" before it); not listed\n")
        << c.seed;
  }
}

// Sessions longer than a block of the scan and than the log reader's window
// (16,384 records): their closing record is found first, then they are walked
// again from their start for their lines. Also the one the marker names, whose
// lines are listed already, and one the log ends inside.
TEST(SessionScan, SessionsLongerThanTheWindowGiveWhatThePlainScanGives) {
  std::string log = Session("A", "F1");
  const size_t longStart = log.size() / 64 + 1;
  log += Start("LONG CALLER");
  for (int i = 0; i < 40000; ++i) log += i % 7 == 3 ? Upload("U" + std::to_string(i)) : Activity();
  log += Closing("LONG CALLER", "01-02-90,  3:04 AM") + Session("B", "F2");
  const std::string open =
      Start("STILL ON") + std::string(Upload("OPEN1")) + std::string(200 * 64, ' ') + Upload("OPEN2");
  for (const bool resumed : {false, true}) {
    for (const std::string& tail : {std::string(), open}) {
      ScratchDir dir;
      WriteFile(dir.File("CALLERS.LOG"), log + tail);
      if (resumed)
        WriteFile(dir.File("FENLIMAR.END"), MarkerFile(Start("LONG CALLER"), static_cast<long long>(longStart)));
      const Expected want = PlainRun(log + tail, resumed ? longStart : 1, resumed);
      ASSERT_EQ(want.closed, tail.empty());
      const RunResult r = RunInProcess(dir.path(), {"CALLERS.LOG"});
      EXPECT_EQ(r.status, 0);
      EXPECT_TRUE(r.out == want.list) << "resumed " << resumed << ", open " << !tail.empty();
      EXPECT_EQ(ReadFile(dir.File("FENLIMAR.END")), want.marker);
    }
  }
}

// Resuming at a session start deep in the log (a marker of one line, as older runs
// wrote it): the search finds it, the scan lists the sessions after it.
TEST(SessionScan, ResumesAtTheMarkedSessionDeepInTheLog) {
  ScratchDir dir;
  const std::string path = dir.File("CALLERS.LOG");
  const std::string log = GenerateLog(path, "--records 50000 --seed 4");
  size_t resume = 0;
  for (size_t r = 30000; r <= log.size() / 64 && resume == 0; ++r)
    if (PositionOf(std::string_view(log).substr((r - 1) * 64, 64), "from") > 0) resume = r;
  ASSERT_GT(resume, 0u);
  const std::string marker = log.substr((resume - 1) * 64, 64);
  ASSERT_EQ(log.find(marker), (resume - 1) * 64) << "the marked record must be the first of its kind";
  WriteFile(dir.File("FENLIMAR.END"), marker + "\r\n");
  const Expected want = PlainRun(log, resume, true);
  const RunResult r = RunInProcess(dir.path(), {path});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(want.list.empty());
  EXPECT_TRUE(ReadFile(dir.File("FENLIMAR.INF")) == want.list);
  EXPECT_EQ(ReadFile(dir.File("FENLIMAR.END")), want.marker);
}

}  // namespace
}  // namespace fenlimar::testing
