// Faults of the file system under the real program: a full disk at each
// write of the upload list and the marker, a callers log that fails part
// way, files the program may not write, directories where files belong.
// After each: the report, the status, and files that lost nothing reported
// and hold no cut line or cut marker.
#include <gtest/gtest.h>

#include <cerrno>
#include <set>

#include "runtime/file_channel.h"
#include "tests/fault_support.h"

namespace fenlimar::testing::faults {
namespace {

constexpr std::string_view kOldList = "OLD.ZIP       01-01-90,  1:00 AM  OLD CALLER\r\n";
// A marker that matches no record: the run reports the whole log.
constexpr std::string_view kOldMarker = "     NOBODY WE KNOW from NOWHERE Lvl 1 00:00:00\r\n";
constexpr int kNobody = 65534;

enum class LogKind { Sample, ThreeThousand, TwentyThousand, Large };
enum class ListAfter {
  PrefixOfPrinted,  ///< the lines of the failed write are lost, and the failure says so
  AllPrinted,       ///< every printed line reached the file
  Unchanged,        ///< not one byte added
};

struct FaultCase {
  const char* name;
  LogKind log;
  bool oldMarker;
  Fault fault;
  const char* message;
  ListAfter list;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

std::string MakeLog(const ScratchDir& dir, LogKind kind) {
  const std::string path = dir.File("callers.log");
  switch (kind) {
    case LogKind::Sample:
      WriteFile(path, ReadFile(SourcePath("../shared/fixtures/callers-sample.log")));
      break;
    case LogKind::ThreeThousand:
      GenerateLog(path, "--records 3000 --seed 3");
      break;
    case LogKind::TwentyThousand:
      GenerateLog(path, "--records 20000 --seed 4");
      break;
    case LogKind::Large:  // about 3.4 MB of upload lines: several buffers' worth
      GenerateLog(path, "--records 400000 --seed 5");
      break;
  }
  return path;
}

// Checks what every failed run must leave: the one report, exit status 1,
// the old lines untouched, new lines whole and printed, the marker as it was
// and nothing else in the directory.
void CheckFailedRun(const ScratchDir& dir, const RunResult& r, const char* message, ListAfter list,
                    bool oldMarker) {
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(IsReportLine(r.out, message)) << r.out.substr(r.out.size() > 200 ? r.out.size() - 200 : 0);
  EXPECT_EQ(ReportCount(r.out), 1);
  const std::string listNow = ReadFile(dir.File("FENLIMAR.INF"));
  ASSERT_TRUE(listNow.starts_with(kOldList));
  const std::string added = listNow.substr(kOldList.size());
  const std::string printed = PrintedLines(r.out);
  EXPECT_TRUE(EndsWithWholeLine(listNow));
  switch (list) {
    case ListAfter::PrefixOfPrinted:
      EXPECT_TRUE(printed.starts_with(added));
      EXPECT_LT(added.size(), printed.size());
      break;
    case ListAfter::AllPrinted:
      EXPECT_FALSE(printed.empty());
      EXPECT_EQ(added, printed);
      break;
    case ListAfter::Unchanged:
      EXPECT_EQ(added, "");
      break;
  }
  if (oldMarker) {
    EXPECT_EQ(ReadFile(dir.File("FENLIMAR.END")), kOldMarker);
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"FENLIMAR.END", "FENLIMAR.INF", "callers.log"}));
  } else {
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"FENLIMAR.INF", "callers.log"}));
  }
}

class FaultInjected : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultInjected, EndsWithItsReportAndLosesNothingItReported) {
  const FaultCase& c = GetParam();
  ScratchDir dir;
  const std::string log = MakeLog(dir, c.log);
  WriteFile(dir.File("FENLIMAR.INF"), kOldList);
  if (c.oldMarker) WriteFile(dir.File("FENLIMAR.END"), kOldMarker);
  const RunResult r = RunChild({.dir = dir.path(), .args = {log}, .fault = &c.fault});
  CheckFailedRun(dir, r, c.message, c.list, c.oldMarker);
}

// The large log fills the upload list's buffer several times: its first write
// goes through and the second fails part way, during the scan. The sample's
// 45 lines reach the file only at the close.
const FaultCase kFaultCases[] = {
    {"ListFullAtBufferFlush", LogKind::Large, true,
     {.file = "FENLIMAR.INF", .op = "pwrite", .afterBytes = static_cast<long long>(kChannelBufferSize) + 6000}, "Disk full",
     ListAfter::PrefixOfPrinted},
    {"ListFullAtFinalCloseMidLine", LogKind::Sample, true, {.file = "FENLIMAR.INF", .op = "pwrite", .afterBytes = 100},
     "Disk full", ListAfter::Unchanged},
    {"ListFullAtFinalClose", LogKind::Sample, true, {.file = "FENLIMAR.INF", .op = "pwrite"}, "Disk full",
     ListAfter::Unchanged},
    {"ListDeviceErrorAtFinalClose", LogKind::Sample, true, {.file = "FENLIMAR.INF", .op = "pwrite", .err = EIO},
     "Device I/O error", ListAfter::Unchanged},
    {"MarkerFullAtCreate", LogKind::Sample, true, {.file = "FENLIMAR.END", .op = "create", .err = ENOSPC},
     "Too many files", ListAfter::AllPrinted},
    {"MarkerFullAtWrite", LogKind::Sample, true, {.file = "FENLIMAR.END", .op = "pwrite", .afterBytes = 10},
     "Disk full", ListAfter::AllPrinted},
    {"MarkerFullAtWriteNoOldMarker", LogKind::Sample, false, {.file = "FENLIMAR.END", .op = "pwrite"}, "Disk full",
     ListAfter::AllPrinted},
    {"MarkerFailsAtSync", LogKind::Sample, true, {.file = "FENLIMAR.END", .op = "fsync", .err = EIO},
     "Device I/O error", ListAfter::AllPrinted},
    {"MarkerFailsAtRename", LogKind::Sample, true, {.file = "FENLIMAR.END", .op = "rename", .err = EIO},
     "Device I/O error", ListAfter::AllPrinted},
    // The first 1 MiB window of the log reads; the next read fails during the scan.
    {"LogUnreadablePartWay", LogKind::TwentyThousand, false,
     {.file = "callers.log", .op = "pread", .afterBytes = 64 * 16384, .err = EIO}, "Device I/O error",
     ListAfter::AllPrinted},
    {"LogUnreadableAtFirstRead", LogKind::Sample, true, {.file = "callers.log", .op = "pread", .err = EIO},
     "Device I/O error", ListAfter::Unchanged},
};

INSTANTIATE_TEST_SUITE_P(Faults, FaultInjected, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FaultInjected, ListKeepsOnlyWholeLinesAfterAFailedFlush) {
  // The failed flush is cut back to the lines before it, so the next run,
  // resuming at the old marker, appends them again and no line is lost.
  ScratchDir dir;
  const std::string log = MakeLog(dir, LogKind::ThreeThousand);
  WriteFile(dir.File("FENLIMAR.INF"), kOldList);
  WriteFile(dir.File("FENLIMAR.END"), kOldMarker);
  const Fault full{.file = "FENLIMAR.INF", .op = "pwrite", .afterBytes = 6000};
  const RunResult failed = RunChild({.dir = dir.path(), .args = {log}, .fault = &full});
  ASSERT_EQ(failed.status, 1);
  const std::string afterFailure = ReadFile(dir.File("FENLIMAR.INF"));
  const RunResult again = RunInProcess(dir.path(), {log});
  ASSERT_EQ(again.status, 0);
  EXPECT_EQ(ReadFile(dir.File("FENLIMAR.INF")), afterFailure + again.out);
  EXPECT_TRUE(PrintedLines(failed.out).starts_with(afterFailure.substr(kOldList.size())));
  EXPECT_TRUE(again.out.starts_with(PrintedLines(failed.out)));
}

// The directory and its files as the unprivileged cases set them up.
struct AccessCase {
  const char* name;
  mode_t dirMode;
  int listMode;    ///< -1: no upload list yet
  int markerMode;  ///< -1: no marker yet
  ListAfter list;
};

void PrintTo(const AccessCase& c, std::ostream* os) { *os << c.name; }

class FaultUnprivileged : public ::testing::TestWithParam<AccessCase> {};

TEST_P(FaultUnprivileged, RefusedWriteIsReportedAndChangesNothing) {
  const AccessCase& c = GetParam();
  ScratchDir dir;
  const std::string log = MakeLog(dir, LogKind::Sample);
  std::set<std::string> names{"callers.log"};
  if (c.listMode >= 0) {
    WriteFile(dir.File("FENLIMAR.INF"), kOldList);
    ::chmod(dir.File("FENLIMAR.INF").c_str(), static_cast<mode_t>(c.listMode));
    names.insert("FENLIMAR.INF");
  }
  if (c.markerMode >= 0) {
    WriteFile(dir.File("FENLIMAR.END"), kOldMarker);
    ::chmod(dir.File("FENLIMAR.END").c_str(), static_cast<mode_t>(c.markerMode));
    names.insert("FENLIMAR.END");
  }
  ::chmod(dir.path().c_str(), c.dirMode);
  // Root passes every permission bit, so as root the run drops to nobody;
  // any other user is refused as it is.
  const int uid = ::geteuid() == 0 ? kNobody : -1;
  const RunResult r = RunChild({.dir = dir.path(), .args = {log}, .uid = uid});
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(IsReportLine(r.out, "Path/File access error")) << r.out;
  EXPECT_EQ(ReportCount(r.out), 1);
  const std::vector<std::string> expected(names.begin(), names.end());
  EXPECT_EQ(Entries(dir.path()), expected);
  if (c.listMode >= 0) {
    const std::string list = ReadFile(dir.File("FENLIMAR.INF"));
    EXPECT_EQ(list, std::string(kOldList) + (c.list == ListAfter::AllPrinted ? PrintedLines(r.out) : ""));
  }
  if (c.markerMode >= 0) {
    EXPECT_EQ(ReadFile(dir.File("FENLIMAR.END")), kOldMarker);
  }
}

const AccessCase kAccessCases[] = {
    {"ReadOnlyList", 0777, 0444, 0666, ListAfter::Unchanged},
    {"ReadOnlyMarker", 0777, 0666, 0444, ListAfter::AllPrinted},
    {"ReadOnlyDirectoryNoList", 0555, -1, -1, ListAfter::Unchanged},
    {"ReadOnlyDirectoryMarkerSave", 0555, 0666, 0666, ListAfter::AllPrinted},
};

INSTANTIATE_TEST_SUITE_P(Faults, FaultUnprivileged, ::testing::ValuesIn(kAccessCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FaultDirectory, UploadListIsADirectory) {
  ScratchDir dir;
  const std::string log = MakeLog(dir, LogKind::Sample);
  ::mkdir(dir.File("FENLIMAR.INF").c_str(), 0755);
  WriteFile(dir.File("FENLIMAR.END"), kOldMarker);
  const RunResult r = RunChild({.dir = dir.path(), .args = {log}});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(IsReportLine(r.out, "Path/File access error")) << r.out;
  EXPECT_EQ(ReadFile(dir.File("FENLIMAR.END")), kOldMarker);
  EXPECT_TRUE(std::filesystem::is_empty(dir.File("FENLIMAR.INF")));
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"FENLIMAR.END", "FENLIMAR.INF", "callers.log"}));
}

TEST(FaultDirectory, MarkerIsADirectory) {
  // A directory is no marker file: the run reports the whole log, then
  // cannot save its marker there.
  ScratchDir dir;
  const std::string log = MakeLog(dir, LogKind::Sample);
  ::mkdir(dir.File("FENLIMAR.END").c_str(), 0755);
  const RunResult r = RunChild({.dir = dir.path(), .args = {log}});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(IsReportLine(r.out, "Path/File access error")) << r.out;
  const std::string printed = PrintedLines(r.out);
  EXPECT_FALSE(printed.empty());
  EXPECT_EQ(ReadFile(dir.File("FENLIMAR.INF")), printed);
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("FENLIMAR.END")));
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"FENLIMAR.END", "FENLIMAR.INF", "callers.log"}));
}

TEST(FaultDirectory, CallersLogIsADirectory) {
  ScratchDir dir;
  ::mkdir(dir.File("LOGDIR").c_str(), 0755);
  const RunResult r = RunChild({.dir = dir.path(), .args = {dir.File("LOGDIR")}});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("Command Line Error - Callers File Not Found"), std::string::npos) << r.out;
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"LOGDIR"}));
}

}  // namespace
}  // namespace fenlimar::testing::faults
