// Faults of the file system under the real program: a full disk at each
// write of the upload list and the marker, a callers log that fails part
// way, files the program may not write, directories where files belong.
// After each: the report, the status, and files that lost nothing reported
// and hold no cut line or cut marker.
#include <gtest/gtest.h>

#include <cerrno>
#include <set>

#include "tests/fault_support.h"

namespace fenlimar::testing::faults {
namespace {

constexpr std::string_view kOldList = "OLD.ZIP       01-01-90,  1:00 AM  OLD CALLER\r\n";
// A marker that matches no record: the run reports the whole log.
constexpr std::string_view kOldMarker = "     NOBODY WE KNOW from NOWHERE Lvl 1 00:00:00\r\n";
constexpr int kNobody = 65534;

enum class LogKind { Sample, ThreeThousand, TwentyThousand, Large };
constexpr std::string_view kNextRun = "; nothing was added, the next run reports these uploads again\n";

struct FaultCase {
  const char* name;
  LogKind log;
  bool oldMarker;
  Fault fault;
  const char* message;
  const char* diagnostic;            ///< what the line on standard error says after the file's name
  std::string_view next = kNextRun;  ///< and then
  /// What the failed run leaves: the list as it was, or (the commit decided, the marker not
  /// written) the list with the new lines and the old marker, which the next run saves anew.
  bool linesStay = false;
};

constexpr std::string_view kCommitted = "; the uploads were added, and the next run saves where this one stopped\n";
constexpr std::string_view kCutByTheNextRun =
    "; the lines this run added could not be taken back: the next run takes them back, then reports these "
    "uploads again\n";

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

std::string MakeLog(const ScratchDir& dir, LogKind kind) {
  const std::string path = dir.File("callers.log");
  switch (kind) {
    case LogKind::Sample: WriteFile(path, SampleLog()); break;
    case LogKind::ThreeThousand: GenerateLog(path, "--records 3000 --seed 3"); break;
    case LogKind::TwentyThousand: GenerateLog(path, "--records 20000 --seed 4"); break;
    case LogKind::Large:  // about 3.4 MB of upload lines: several buffers' worth
      GenerateLog(path, "--records 400000 --seed 5");
      break;
  }
  return path;
}

// Checks what every failed run must leave: the one report, exit status 1, the
// list (but where the commit was decided) and the marker exactly as they were and
// nothing else in the directory but the journal; the lines found still reached
// standard output, whole.
void CheckFailedRun(const ScratchDir& dir, const RunResult& r, const char* message, bool oldMarker, bool linesStay) {
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(IsReportLine(r.out, message)) << r.out.substr(r.out.size() > 200 ? r.out.size() - 200 : 0);
  EXPECT_EQ(ReportCount(r.out), 1);
  const std::string list = ReadFile(dir.File("FENLIMAR.INF"));
  if (linesStay)
    EXPECT_TRUE(list == std::string(kOldList) + PrintedLines(r.out));
  else
    EXPECT_TRUE(list == kOldList);
  EXPECT_TRUE(EndsWithWholeLine(PrintedLines(r.out)));
  if (oldMarker)
    EXPECT_EQ(ReadFile(dir.File("FENLIMAR.END")), kOldMarker);
  else
    EXPECT_FALSE(FileExistsAt(dir.File("FENLIMAR.END")));
  EXPECT_EQ(StrayFilesIn(dir.path(), {"callers.log"}), std::vector<std::string>{});
}

// The next run, with nothing failing, lists each upload once: the list is then
// what one clean run gives.
void CheckNextRunListsEachUploadOnce(const ScratchDir& dir, const std::string& log, bool oldMarker) {
  ScratchDir clean;
  WriteFile(clean.File("FENLIMAR.INF"), kOldList);
  if (oldMarker) WriteFile(clean.File("FENLIMAR.END"), kOldMarker);
  ASSERT_EQ(RunInProcess(clean.path(), {log}).status, 0);
  const RunResult next = RunInProcess(dir.path(), {log});
  EXPECT_EQ(next.status, 0);
  EXPECT_TRUE(ReadFile(dir.File("FENLIMAR.INF")) == ReadFile(clean.File("FENLIMAR.INF")));
  EXPECT_EQ(ReadFile(dir.File("FENLIMAR.END")), ReadFile(clean.File("FENLIMAR.END")));
}

class FaultInjected : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultInjected, ChangesNothingAndTheNextRunListsEachUploadOnce) {
  const FaultCase& c = GetParam();
  ScratchDir dir;
  const std::string log = MakeLog(dir, c.log);
  WriteFile(dir.File("FENLIMAR.INF"), kOldList);
  if (c.oldMarker) WriteFile(dir.File("FENLIMAR.END"), kOldMarker);
  const RunResult r = RunChild({.dir = dir.path(), .args = {log}, .fault = &c.fault});
  CheckFailedRun(dir, r, c.message, c.oldMarker, c.linesStay);
  // Standard error is no terminal here: one line for the operator.
  const std::string subject = c.fault.file == "callers.log" ? log
                              : c.fault.file == ".JNL"      ? JournalNameFor(dir.path())
                                                            : c.fault.file;
  EXPECT_EQ(r.err, "fenlimar: " + subject + ": " + c.diagnostic + std::string(c.next));
  CheckNextRunListsEachUploadOnce(dir, log, c.oldMarker);
}

// The large log fills the upload list's buffer several times: its first write
// goes through and the second fails part way, during the scan. The sample's
// 45 lines reach the file only at the commit.
const FaultCase kFaultCases[] = {
    {"ListFullDuringTheScan",
     LogKind::Large,
     true,
     {.file = "FENLIMAR.INF", .op = "pwrite", .afterBytes = 1024 * 1024 + 6000},
     "Disk full",
     "No space left on device"},
    {"ListFullAtItsFirstWriteDuringTheScan",
     LogKind::Large,
     false,
     {.file = "FENLIMAR.INF", .op = "pwrite"},
     "Disk full",
     "No space left on device"},
    {"ListFullAtCommitMidLine",
     LogKind::Sample,
     true,
     {.file = "FENLIMAR.INF", .op = "pwrite", .afterBytes = 100},
     "Disk full",
     "No space left on device"},
    {"ListFullAtCommit",
     LogKind::Sample,
     true,
     {.file = "FENLIMAR.INF", .op = "pwrite"},
     "Disk full",
     "No space left on device"},
    {"ListDeviceErrorAtCommit",
     LogKind::Sample,
     true,
     {.file = "FENLIMAR.INF", .op = "pwrite", .err = EIO},
     "Device I/O error",
     "Input/output error"},
    // The list cannot be made durable, nor what was cut of it: the next run cuts it again.
    {"ListFailsAtSync",
     LogKind::Sample,
     true,
     {.file = "FENLIMAR.INF", .op = "fsync", .err = EIO},
     "Device I/O error",
     "Input/output error",
     kCutByTheNextRun},
    // The journal cannot say where the list ended: the list is not touched.
    {"JournalFailsBeforeTheFirstLine",
     LogKind::Sample,
     true,
     {.file = ".JNL", .op = "fdatasync", .err = EIO},
     "Device I/O error",
     "Input/output error"},
    // The commit's decisive write fails, and so does the journal's write after the undo.
    {"JournalFailsAtTheCommit",
     LogKind::Sample,
     true,
     {.file = ".JNL", .op = "fdatasync", .afterCalls = 1, .err = EIO},
     "Device I/O error",
     "Input/output error",
     kCutByTheNextRun},
    // The commit is decided; the marker's write fails: the next run writes it.
    {"MarkerFullAtWrite",
     LogKind::Sample,
     true,
     {.file = "FENLIMAR.END", .op = "pwrite", .afterBytes = 10},
     "Disk full",
     "No space left on device",
     kCommitted,
     true},
    {"MarkerFullAtWriteNoOldMarker",
     LogKind::Sample,
     false,
     {.file = "FENLIMAR.END", .op = "pwrite"},
     "Disk full",
     "No space left on device",
     kCommitted,
     true},
    {"MarkerFailsAtRename",
     LogKind::Sample,
     true,
     {.file = "FENLIMAR.END", .op = "rename", .err = EIO},
     "Device I/O error",
     "Input/output error",
     kCommitted,
     true},
    // The first 1 MiB window of the log reads; the next read fails during the scan.
    {"LogUnreadablePartWay",
     LogKind::TwentyThousand,
     false,
     {.file = "callers.log", .op = "pread", .afterBytes = 64 * 16384, .err = EIO},
     "Device I/O error",
     "Input/output error"},
    {"LogUnreadableAtFirstRead",
     LogKind::Sample,
     true,
     {.file = "callers.log", .op = "pread", .err = EIO},
     "Device I/O error",
     "Input/output error",
     "; nothing was changed\n"},
};

INSTANTIATE_TEST_SUITE_P(Faults, FaultInjected, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Where no new file can be made beside the marker (here: no room for one), the
// marker is rewritten where it stands; without a marker to rewrite, the run
// ends before it lists anything.
TEST(FaultInjected, MarkerWithoutRoomForANewFileIsRewrittenInPlace) {
  ScratchDir dir;
  const std::string log = MakeLog(dir, LogKind::Sample);
  WriteFile(dir.File("FENLIMAR.INF"), kOldList);
  WriteFile(dir.File("FENLIMAR.END"), kOldMarker);
  const Fault full{.file = "FENLIMAR.END", .op = "create", .err = ENOSPC};
  const RunResult r = RunChild({.dir = dir.path(), .args = {log}, .fault = &full});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.err, "fenlimar: " + std::filesystem::canonical(dir.path()).string() +
                       ": no new file can be made here, so FENLIMAR.END is rewritten in place, and a power cut or a "
                       "kill while it is written may list uploads twice; the run goes on\n");
  ScratchDir clean;
  WriteFile(clean.File("FENLIMAR.INF"), kOldList);
  WriteFile(clean.File("FENLIMAR.END"), kOldMarker);
  ASSERT_EQ(RunInProcess(clean.path(), {log}).status, 0);
  EXPECT_TRUE(ReadFile(dir.File("FENLIMAR.INF")) == ReadFile(clean.File("FENLIMAR.INF")));
  EXPECT_EQ(ReadFile(dir.File("FENLIMAR.END")), ReadFile(clean.File("FENLIMAR.END")));
  EXPECT_EQ(StrayFilesIn(dir.path(), {"callers.log"}), std::vector<std::string>{});

  ::unlink(dir.File("FENLIMAR.END").c_str());
  WriteFile(dir.File("FENLIMAR.INF"), kOldList);
  const RunResult none = RunChild({.dir = dir.path(), .args = {log}, .fault = &full});
  CheckFailedRun(dir, none, "Too many files", false, false);
  EXPECT_EQ(PrintedLines(none.out), "");
  // With no marker there, what has no room is the directory.
  EXPECT_EQ(none.err, "fenlimar: " + std::filesystem::canonical(dir.path()).string() +
                          ": No space left on device (FENLIMAR.END cannot be made in it); nothing was changed\n");
}

// The directory and its files as the unprivileged cases set them up.
struct AccessCase {
  const char* name;
  mode_t dirMode;
  int listMode;    ///< -1: no upload list yet
  int markerMode;  ///< -1: no marker yet
  bool finishes;   ///< the run can do its work all the same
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
  const std::vector<std::string> expected(names.begin(), names.end());
  EXPECT_EQ(Entries(dir.path()), expected);
  if (c.finishes) {
    // A directory the board's user may not add to, with files it may write: the marker
    // is rewritten where it stands.
    EXPECT_EQ(r.status, 0) << r.out;
    ScratchDir clean;
    WriteFile(clean.File("FENLIMAR.INF"), kOldList);
    WriteFile(clean.File("FENLIMAR.END"), kOldMarker);
    ASSERT_EQ(RunInProcess(clean.path(), {log}).status, 0);
    EXPECT_TRUE(ReadFile(dir.File("FENLIMAR.INF")) == ReadFile(clean.File("FENLIMAR.INF")));
    EXPECT_EQ(ReadFile(dir.File("FENLIMAR.END")), ReadFile(clean.File("FENLIMAR.END")));
    return;
  }
  // Known before anything is listed.
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(IsReportLine(r.out, "Path/File access error")) << r.out;
  EXPECT_EQ(ReportCount(r.out), 1);
  EXPECT_EQ(PrintedLines(r.out), "");
  // A file that is there is named; where there is none yet, the directory that refuses it.
  if (c.listMode >= 0 && c.markerMode >= 0) {
    EXPECT_TRUE(r.err.starts_with("fenlimar: FENLIMAR.")) << r.err;
    EXPECT_TRUE(r.err.ends_with(": Permission denied; nothing was changed\n")) << r.err;
  } else {
    EXPECT_EQ(r.err, "fenlimar: " + std::filesystem::canonical(dir.path()).string() +
                         ": Permission denied (FENLIMAR.INF cannot be made in it); nothing was changed\n");
  }
  if (c.listMode >= 0) {
    EXPECT_EQ(ReadFile(dir.File("FENLIMAR.INF")), kOldList);
  }
  if (c.markerMode >= 0) {
    EXPECT_EQ(ReadFile(dir.File("FENLIMAR.END")), kOldMarker);
  }
}

const AccessCase kAccessCases[] = {
    {"ReadOnlyList", 0777, 0444, 0666, false},
    {"ReadOnlyMarker", 0777, 0666, 0444, false},
    // A file the run may write but not read is not taken for one that is not there.
    {"WriteOnlyList", 0777, 0222, 0666, false},
    {"WriteOnlyMarker", 0777, 0666, 0222, false},
    {"ReadOnlyDirectoryNoList", 0555, -1, -1, false},
    {"ReadOnlyDirectoryWritableFiles", 0555, 0666, 0666, true},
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
  // A directory is no marker file, and no marker can be saved there: known
  // before anything is listed.
  ScratchDir dir;
  const std::string log = MakeLog(dir, LogKind::Sample);
  ::mkdir(dir.File("FENLIMAR.END").c_str(), 0755);
  const RunResult r = RunChild({.dir = dir.path(), .args = {log}});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(IsReportLine(r.out, "Path/File access error")) << r.out;
  EXPECT_EQ(PrintedLines(r.out), "");
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("FENLIMAR.END")));
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"FENLIMAR.END", "callers.log"}));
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
