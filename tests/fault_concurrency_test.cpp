// Runs that meet something else at work: a second run started while the
// first still holds the directory, and a callers log the board is still
// writing while the program reads it.
#include <gtest/gtest.h>

#include <signal.h>

#include "tests/fault_support.h"

namespace fenlimar::testing::faults {
namespace {

constexpr std::string_view kOldMarker = "     NOBODY WE KNOW from NOWHERE Lvl 1 00:00:00\r\n";

// Where the first run is held while the second one starts.
struct HoldCase {
  const char* name;
  const char* stallFile;  ///< the call the first run is held in; nullptr: its completion pause
  const char* stallOp;
};

void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

class SecondRun : public ::testing::TestWithParam<HoldCase> {};

TEST_P(SecondRun, EndsWithPermissionDeniedAndTouchesNothing) {
  const HoldCase& c = GetParam();
  ScratchDir dir;
  const std::string log = dir.File("callers.log");
  WriteFile(log, SampleLog());
  WriteFile(dir.File("FENLIMAR.END"), kOldMarker);
  const std::string ready = dir.path() + ".ready";
  Fault hold;
  if (c.stallFile != nullptr) hold = {.file = c.stallFile, .op = c.stallOp, .stall = ready};
  // The completion pauses are made only where the window can be seen: that first run is on a terminal.
  PtyChild onTerminal;
  pid_t first = -1;
  if (c.stallFile != nullptr) {
    first = StartChild({.dir = dir.path(), .args = {log}, .fault = &hold});
    ASSERT_TRUE(WaitFor([&] { return FileExistsAt(ready); }));
  } else {
    StartOnPty(onTerminal, {.dir = dir.path(), .args = {log}});
    first = onTerminal.pid;
    // The marker is saved just before the completion pauses of about 5 s (while the run
    // commits, a commit record stands after the marker it resumed at).
    ASSERT_TRUE(WaitFor([&] {
      onTerminal.ReadSome(5);
      const std::string marker = ReadFile(dir.File("FENLIMAR.END"));
      return marker != kOldMarker;
    }));
  }
  const std::string list = ReadFile(dir.File("FENLIMAR.INF"));
  const std::string marker = ReadFile(dir.File("FENLIMAR.END"));
  const std::vector<std::string> entries = Entries(dir.path());

  // The capture files of the first run are in use; the second gets its own.
  const std::string out2 = dir.path() + ".second";
  const int status2 =
      WaitChild(StartChild({.dir = dir.path(), .args = {log}, .stdoutPath = out2, .stderrPath = out2 + ".err"}));
  const std::string report = ReadFile(out2);
  const std::string diagnostic = ReadFile(out2 + ".err");
  ::unlink(out2.c_str());
  ::unlink((out2 + ".err").c_str());

  EXPECT_EQ(status2, 1);
  EXPECT_TRUE(IsReportLine(report, "Permission denied")) << report;
  EXPECT_EQ(diagnostic, "fenlimar: " + std::filesystem::canonical(dir.path()).string() +
                            ": another run of fenlimar is using this directory; nothing was changed\n");
  EXPECT_EQ(PrintedLines(report), "");
  EXPECT_EQ(ReadFile(dir.File("FENLIMAR.INF")), list);
  EXPECT_EQ(ReadFile(dir.File("FENLIMAR.END")), marker);
  EXPECT_EQ(Entries(dir.path()), entries);

  ::kill(first, SIGTERM);
  EXPECT_EQ(c.stallFile != nullptr ? WaitChild(first) : onTerminal.Finish(), 128 + SIGTERM);
  ::unlink(CapturePath(dir.path()).c_str());
  ::unlink(ready.c_str());
  // No lock file, no temporary file; the journal of the first run's commit.
  EXPECT_EQ(StrayFilesIn(dir.path(), {"callers.log"}), std::vector<std::string>{});
}

const HoldCase kHoldCases[] = {
    {"WhileFirstReadsTheMarker", "FENLIMAR.END", "pread"},
    {"WhileFirstScans", "callers.log", "pread"},
    {"DuringFirstsCompletionPause", nullptr, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Concurrent, SecondRun, ::testing::ValuesIn(kHoldCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GrowingLog, RecordsAddedDuringTheRunWaitForTheNextRun) {
  // The board is still writing a caller's session when the job runs; the
  // rest of it, and another caller, reach the log while the scan reads.
  const std::string openSession = Records({
      "     ZED QUILLON from TULSA Lvl 2 23:10:00",
      "     OPEN.ZIP >> uploaded <<  at 11:12 PM using Z 4410",
  });
  const std::string rest = Records({
      "     Logged off at 11:20 PM",
      "ZED QUILLON on at 02-20-90, 11:10 PM from TULSA, 2400 BAUD,N,8,1",
      "     YVES ROMANO from DALLAS Lvl 4 23:30:00",
      "     LATE.ZIP >> uploaded <<  at 11:31 PM using Y 998",
      "YVES ROMANO on at 02-20-90, 11:30 PM from DALLAS, 1200 BAUD,N,8,1",
  });
  const std::string before = SampleLog() + openSession;

  ScratchDir reference;
  WriteFile(reference.File("callers.log"), before);
  const RunResult expected = RunInProcess(reference.path(), {reference.File("callers.log")});
  ASSERT_EQ(expected.status, 0);

  ScratchDir dir;
  const std::string log = dir.File("callers.log");
  WriteFile(log, before);
  WriteFile(dir.File("later.records"), rest);
  const Fault grow{.file = "callers.log", .op = "pread", .growFrom = dir.File("later.records")};
  const RunResult first = RunChild({.dir = dir.path(), .args = {log}, .fault = &grow});
  ASSERT_EQ(ReadFile(log), before + rest) << "the log did not grow during the run";
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, expected.out);
  EXPECT_EQ(ReadFile(dir.File("FENLIMAR.INF")), ReadFile(reference.File("FENLIMAR.INF")));
  // The open session is not yet the marker's: the last closed one is.
  EXPECT_EQ(ReadFile(dir.File("FENLIMAR.END")), ReadFile(reference.File("FENLIMAR.END")));

  const RunResult second = RunInProcess(dir.path(), {log});
  EXPECT_EQ(second.status, 0);
  const std::string added =
      "OPEN.ZIP      02-20-90, 11:10 PM  ZED QUILLON\r\n"
      "LATE.ZIP      02-20-90, 11:30 PM  YVES ROMANO\r\n";
  EXPECT_EQ(second.out, added);
  EXPECT_EQ(ReadFile(dir.File("FENLIMAR.INF")), ReadFile(reference.File("FENLIMAR.INF")) + added);
  EXPECT_EQ(ReadFile(dir.File("FENLIMAR.END")), MarkerFile(Record("     YVES ROMANO from DALLAS Lvl 4 23:30:00"),
                                                           static_cast<long long>(before.size() / 64 + 3)));
}

}  // namespace
}  // namespace fenlimar::testing::faults
