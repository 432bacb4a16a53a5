// Ends nothing can catch: the program ended at every call that changes a file
// (as SIGKILL leaves the files: every write made so far stands), with a write
// cut in half, with the disk then given only what was synced (as a power cut
// leaves it), twice in a row, and with another board's run between the end
// and the recovery. After each, the next run that finishes leaves the list with
// every upload once, in log order, no line cut, and the marker whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/fault_support.h"

namespace fenlimar::testing::faults {
namespace {

namespace fs = std::filesystem;

enum class LogSize { OneLine, HundredsOfLines, SeveralBuffers };
enum class Before { Nothing, EarlierRun, SharedList };

struct CrashCase {
  const char* name;
  LogSize size;
  Before before;
};

void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }

// The whole log, and the part of it an earlier run saw, each written once.
struct Logs {
  std::string whole;
  std::string earlier;
  std::string wholePath;
  std::string earlierPath;
};

Logs MakeLogs(LogSize size, const ScratchDir& scratch) {
  std::string log;
  switch (size) {
    case LogSize::OneLine:
      log = Session("A", "F1.ZIP") + Session("B", "F2.ZIP") + Session("C", "F3.ZIP");
      break;
    case LogSize::HundredsOfLines:
      log = GenerateLog(scratch.File("gen.log"), "--records 3000 --seed 3");
      break;
    case LogSize::SeveralBuffers:  // about 2.2 MB of lines: the stage file, written out twice
      log = GenerateLog(scratch.File("gen.log"), "--records 260000 --seed 5");
      break;
  }
  // The earlier run saw the log up to some record: its last session, or more, is new.
  const size_t records = log.size() / 64;
  const size_t cut = size == LogSize::OneLine ? 3 : records / 2;
  Logs logs{log, log.substr(0, cut * 64), scratch.File("whole.log"), scratch.File("earlier.log")};
  WriteFile(logs.wholePath, logs.whole);
  WriteFile(logs.earlierPath, logs.earlier);
  return logs;
}

// A board: its directory, and where its list is when another directory holds it.
struct Board {
  ScratchDir dir;
  ScratchDir shared;
  std::string log;  // the callers log, outside the board's directory (boards share it)
};

// The board as the case has it before the run that ends: nothing; or an earlier run's
// list, with end marks after its lines, and its marker; or that list shared with another
// board through a link.
void Prepare(Board& b, const CrashCase& c, const Logs& logs) {
  if (c.before == Before::SharedList) {
    ASSERT_EQ(::symlink((b.shared.path() + "/SHARED.INF").c_str(), b.dir.File("FENLIMAR.INF").c_str()), 0);
  }
  if (c.before != Before::Nothing) {
    ASSERT_EQ(RunInProcess(b.dir.path(), {logs.earlierPath}).status, 0);
    std::ofstream(b.dir.File("FENLIMAR.INF"), std::ios::binary | std::ios::app) << "\x1a\x1a";
  }
  b.log = logs.wholePath;
}

std::string ListOf(const Board& b) { return ReadFile(b.dir.File("FENLIMAR.INF")); }

// Makes `to` a copy of board `from` as it stands, its list's link bent to its own copy.
void CopyBoard(const Board& from, Board& to) {
  to.log = from.log;
  for (const auto& e : fs::directory_iterator(from.dir.path())) {
    const std::string target = to.dir.File(e.path().filename().string());
    if (e.is_regular_file() && !e.is_symlink()) fs::copy_file(e.path(), target);
  }
  for (const auto& e : fs::directory_iterator(from.shared.path()))
    fs::copy_file(e.path(), to.shared.File(e.path().filename().string()));
  if (fs::is_symlink(from.dir.File("FENLIMAR.INF")))
    fs::create_symlink(to.shared.File("SHARED.INF"), to.dir.File("FENLIMAR.INF"));
}

// What a power cut would have left of directory `k` of the crash shim's store, written into
// `into`: each entry as its directory's last sync left it, each file as its last sync did.
// Links into `linkedFrom` are bent to point into `linkedTo`.
void RebuildDurable(const std::string& store, int k, const std::string& into, const std::string& linkedFrom,
                    const std::string& linkedTo) {
  std::istringstream list(ReadFile(store + "/dir" + std::to_string(k) + ".list"));
  for (std::string line; std::getline(list, line);) {
    const auto tab = line.find('\t', 2);
    const std::string a = line.substr(2, tab - 2), rest = line.substr(tab + 1);
    if (line[0] == 'L') {
      std::string target = rest;
      if (target.starts_with(linkedFrom)) target = linkedTo + target.substr(linkedFrom.size());
      fs::create_symlink(target, into + "/" + a);
    } else {
      const std::string content = store + "/" + a;
      WriteFile(into + "/" + rest, FileExistsAt(content) ? ReadFile(content) : "");
    }
  }
}

// The promise: after a clean run, the list and the marker are those of runs that never
// ended early, and nothing of a commit is left beside them.
void ExpectKept(const std::string& dir, const std::string& list, const std::string& wantList,
                const std::string& wantMarker, const std::string& what) {
  EXPECT_TRUE(ReadFile(list) == wantList) << what << ": the list has " << ReadFile(list).size() << " bytes, "
                                          << wantList.size() << " wanted";
  EXPECT_EQ(ReadFile(dir + "/FENLIMAR.END"), wantMarker) << what;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "FENLIMAR.INF" || name == "FENLIMAR.END" || name == ".stdout-capture") << what << ": " << name;
  }
}

// Runs the case's board with the program ended at call `at` (0: never). Gives the number of
// calls it counted when it ran to its end (it made fewer than `at`), else -1.
long long CrashedRun(const Board& b, long long at, bool half, const std::string& store) {
  const std::string count = b.dir.path() + ".count";
  ::unlink(count.c_str());
  Crash crash{.at = at, .half = half, .countFile = count, .store = store,
              .durableDirs = {b.dir.path(), b.shared.path()}};
  if (!store.empty()) fs::create_directories(store);
  const RunResult r = RunChild({.dir = b.dir.path(), .args = {b.log}, .crash = &crash});
  if (r.status == 137) return -1;
  EXPECT_EQ(r.status, 0) << "call " << at << ": " << r.err;
  const long long calls = std::atoll(ReadFile(count).c_str());
  ::unlink(count.c_str());
  return calls;
}

class Crashes : public ::testing::TestWithParam<CrashCase> {};

TEST_P(Crashes, AtEveryCallTheNextRunListsEachUploadOnce) {
  const CrashCase& c = GetParam();
  ScratchDir scratch;
  const Logs logs = MakeLogs(c.size, scratch);
  ASSERT_FALSE(logs.whole.empty());

  // What runs that never end early leave.
  Board reference;
  Prepare(reference, c, logs);
  ASSERT_EQ(RunInProcess(reference.dir.path(), {reference.log}).status, 0);
  const std::string wantList = ListOf(reference);
  const std::string wantMarker = ReadFile(reference.dir.File("FENLIMAR.END"));
  ASSERT_FALSE(wantList.empty());

  // The board as each run below finds it.
  Board start;
  Prepare(start, c, logs);

  // How many calls a run makes.
  Board counted;
  CopyBoard(start, counted);
  const long long calls = CrashedRun(counted, 0, false, "");
  ASSERT_GT(calls, 3);
  ASSERT_TRUE(ListOf(counted) == wantList);

  // Each call, and after the last (the run has ended, its writes not yet on the disk).
  int ended = 0;
  for (long long at = 1; at <= calls + 1; ++at) {
    for (const bool half : {false, true}) {
      if (half && at > calls) continue;
      Board b;
      CopyBoard(start, b);
      const std::string store = scratch.File("store");
      fs::remove_all(store);
      const bool finished = CrashedRun(b, at, half, store) >= 0;
      ASSERT_EQ(finished, at > calls) << "call " << at;
      ended += finished ? 0 : 1;
      const std::string what = finished ? "the run's end" : std::string(half ? "half of call " : "call ") +
                                                              std::to_string(at) + " of " + std::to_string(calls);

      // A power cut there: the disk as its syncs left it, then a clean run.
      {
        ScratchDir cut, cutShared;
        RebuildDurable(store, 0, cut.path(), b.shared.path(), cutShared.path());
        RebuildDurable(store, 1, cutShared.path(), b.shared.path(), cutShared.path());
        const RunResult r = RunInProcess(cut.path(), {b.log});
        ASSERT_EQ(r.status, 0) << "power cut at " << what << ": " << r.out;
        ExpectKept(cut.path(), cut.File("FENLIMAR.INF"), wantList, wantMarker, "power cut at " + what);
      }
      // At every other call that leaves a commit to finish, a second end during the run
      // that finishes it, then a clean run.
      const bool pending = ReadFile(b.dir.File("FENLIMAR.END")).find("FENLIMAR COMMIT") != std::string::npos;
      if (!half && pending && at % 2 == 0) {
        Board recovering;
        CopyBoard(b, recovering);
        const long long recoveryCalls = CrashedRun(recovering, 0, false, "");
        ASSERT_GE(recoveryCalls, 0);
        for (long long at2 = 1; at2 <= std::min<long long>(recoveryCalls, 12); ++at2) {
          Board twice;
          CopyBoard(b, twice);
          ASSERT_LT(CrashedRun(twice, at2, false, ""), 0);
          ASSERT_EQ(RunInProcess(twice.dir.path(), {twice.log}).status, 0);
          ExpectKept(twice.dir.path(), twice.dir.File("FENLIMAR.INF"), wantList, wantMarker,
                     what + ", then call " + std::to_string(at2) + " of the next run");
        }
      }
      // SIGKILL there: the files as the end left them, then a clean run.
      const RunResult r = RunInProcess(b.dir.path(), {b.log});
      ASSERT_EQ(r.status, 0) << "end at " << what << ": " << r.out;
      ExpectKept(b.dir.path(), b.dir.File("FENLIMAR.INF"), wantList, wantMarker, "end at " + what);
      if (::testing::Test::HasFailure()) return;
    }
  }
  EXPECT_GT(ended, 0);
  RecordProperty("calls", static_cast<int>(calls));
}

const CrashCase kCrashCases[] = {
    {"OneLineFirstRun", LogSize::OneLine, Before::Nothing},
    {"OneLineAfterAnEarlierRun", LogSize::OneLine, Before::EarlierRun},
    {"HundredsOfLinesFirstRun", LogSize::HundredsOfLines, Before::Nothing},
    {"HundredsOfLinesAfterAnEarlierRun", LogSize::HundredsOfLines, Before::EarlierRun},
    {"HundredsOfLinesSharedList", LogSize::HundredsOfLines, Before::SharedList},
    {"SeveralBuffersFirstRun", LogSize::SeveralBuffers, Before::Nothing},
    {"SeveralBuffersAfterAnEarlierRun", LogSize::SeveralBuffers, Before::EarlierRun},
    {"SeveralBuffersSharedList", LogSize::SeveralBuffers, Before::SharedList},
};

INSTANTIATE_TEST_SUITE_P(EveryCall, Crashes, ::testing::ValuesIn(kCrashCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A board that shares the list runs between the end and the recovery: its lines are
// never cut, and the recovering run adds its own after them, from the first one not
// wholly written (a cut line may stand before those, and it says so).
TEST(Crashes, AnotherBoardBetweenTheEndAndTheRecovery) {
  ScratchDir scratch;
  const Logs logs = MakeLogs(LogSize::HundredsOfLines, scratch);
  const CrashCase c{"Shared", LogSize::HundredsOfLines, Before::SharedList};
  Board reference;
  Prepare(reference, c, logs);
  const std::string before = ListOf(reference);
  ASSERT_EQ(RunInProcess(reference.dir.path(), {reference.log}).status, 0);
  const std::string ours = ListOf(reference).substr(before.size() - 2);  // the marks go
  const std::string otherLog = Session("OTHER", "OTHER1.ZIP") + Session("OTHER", "OTHER2.ZIP");
  const std::string theirs = Line("OTHER1.ZIP", "OTHER") + Line("OTHER2.ZIP", "OTHER");

  Board counted;
  Prepare(counted, c, logs);
  const long long calls = CrashedRun(counted, 0, false, "");
  int interleaved = 0;
  for (long long at = 1; at <= calls; ++at) {
    for (const bool half : {false, true}) {
      Board b;
      Prepare(b, c, logs);
      ASSERT_LT(CrashedRun(b, at, half, ""), 0);
      // The other board: its own directory, the same list.
      ScratchDir other;
      ASSERT_EQ(::symlink(b.shared.File("SHARED.INF").c_str(), other.File("FENLIMAR.INF").c_str()), 0);
      WriteFile(other.File("CALLERS.LOG"), otherLog);
      ASSERT_EQ(RunInProcess(other.path(), {"callers.log"}).status, 0);
      const RunResult r = RunChild({.dir = b.dir.path(), .args = {b.log}});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(ReadFile(b.dir.File("FENLIMAR.END")), ReadFile(reference.dir.File("FENLIMAR.END")));
      const std::string list = ListOf(b);
      const std::string what = std::string(half ? "half of call " : "call ") + std::to_string(at);
      // The earlier lines, then ours and theirs: theirs whole, together, once; ours in order,
      // each once, but for one cut line before theirs where ours were cut.
      const std::string old = before.substr(0, before.size() - 2);
      ASSERT_TRUE(list.starts_with(old)) << what;
      const size_t at2 = list.find(theirs, old.size());
      ASSERT_NE(at2, std::string::npos) << what;
      EXPECT_EQ(list.find(theirs, at2 + 1), std::string::npos) << what;
      const std::string head = list.substr(old.size(), at2 - old.size());
      const std::string tail = list.substr(at2 + theirs.size());
      if (head.empty()) {
        EXPECT_TRUE(tail == ours) << what;
        continue;
      }
      ++interleaved;
      // Before theirs: a run of our lines, the last of which may be cut.
      ASSERT_TRUE(head.ends_with("\r\n")) << what;
      const size_t lastLine = head.rfind("\r\n", head.size() - 3);
      const size_t whole = lastLine == std::string::npos ? 0 : lastLine + 2;
      const std::string last = head.substr(whole);
      ASSERT_TRUE(ours.starts_with(head.substr(0, whole))) << what;
      const bool cut = !ours.substr(whole).starts_with(last);
      if (cut) {
        EXPECT_TRUE(ours.substr(whole).starts_with(last.substr(0, last.size() - 2))) << what;
        EXPECT_TRUE(tail == ours.substr(whole)) << what;
        EXPECT_NE(r.err.find("one cut line may stand before those"), std::string::npos) << what << ": " << r.err;
      } else {
        EXPECT_TRUE(tail == ours.substr(head.size())) << what;
      }
    }
  }
  EXPECT_GT(interleaved, 0);
}

}  // namespace
}  // namespace fenlimar::testing::faults

namespace fenlimar::testing::faults {
namespace {

// A record's END line for `body`: FNV-1a 64 of it.
std::string EndLine(std::string_view body) {
  std::uint64_t h = 0xcbf29ce484222325u;
  for (unsigned char b : body) h = (h ^ b) * 0x100000001b3u;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return "END " + std::string(hex) + "\r\n";
}

// What a run finds after its marker that it cannot act on: a record of another form (a
// later build's, a hand edit that kept the END line right) ends the run before it lists
// anything, naming the file; one not completely written (its END line wrong) is dropped.
TEST(CommitRecords, OfAnotherFormEndTheRunAndChangeNothing) {
  const std::string committed = MarkerFile(Start("A"), 1);
  const std::string stage = "LIST 1 2 3 3\r\nADD 10 0\r\nSTAGE INLINE\r\nREPLACE 0\r\nMARKER 4\r\n" + Start("B") + "\r\n";
  const std::string forms[] = {
      "FENLIMAR COMMIT 2\r\n" + stage,                                             // a later version
      "FENLIMAR COMMIT 1\r\n" + stage,                                             // ten bytes of lines missing
      "FENLIMAR COMMIT 1\r\nLIST 1 2 3 3\r\nADD 0 0\r\nSTAGE ../../etc/passwd 1 2\r\nREPLACE 0\r\nMARKER 4\r\n" +
          Start("B") + "\r\n",                                                     // a stage anywhere else
  };
  for (const std::string& body : forms) {
    ScratchDir dir;
    WriteFile(dir.File("callers.log"), Session("A", "F1") + Session("B", "F2"));
    WriteFile(dir.File("FENLIMAR.INF"), Line("F1", "A"));
    const std::string marker = committed + body + EndLine(body);
    WriteFile(dir.File("FENLIMAR.END"), marker);
    const RunResult r = RunChild({.dir = dir.path(), .args = {"callers.log"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(IsReportLine(r.out, "Path/File access error")) << r.out;
    EXPECT_EQ(PrintedLines(r.out), "");
    EXPECT_EQ(r.err, "fenlimar: FENLIMAR.END: holds a commit record of a form this program does not know (left by "
                     "another build, or edited by hand); nothing was changed\n");
    EXPECT_EQ(ReadFile(dir.File("FENLIMAR.END")), marker);
    EXPECT_EQ(ReadFile(dir.File("FENLIMAR.INF")), Line("F1", "A"));
  }
  // Its END line does not match: it was never whole, so none of it was added.
  ScratchDir dir;
  WriteFile(dir.File("callers.log"), Session("A", "F1") + Session("B", "F2"));
  WriteFile(dir.File("FENLIMAR.INF"), Line("F1", "A"));
  const std::string body = "FENLIMAR COMMIT 1\r\n" + stage;
  WriteFile(dir.File("FENLIMAR.END"), committed + body + "END 0123456789abcdef\r\n");
  const RunResult r = RunChild({.dir = dir.path(), .args = {"callers.log"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "fenlimar: FENLIMAR.END: holds a commit record that was not completely written; it is dropped, "
                   "none of its lines was added\n");
  EXPECT_EQ(ReadFile(dir.File("FENLIMAR.INF")), Line("F1", "A") + Line("F2", "B"));
  EXPECT_EQ(ReadFile(dir.File("FENLIMAR.END")), MarkerFile(Start("B"), 4));
}

// A commit whose lines are in the stage file, ended before the lines were in the list:
// without that file the run cannot finish it, and says so, changing nothing.
TEST(CommitRecords, AStageFileThatIsGoneEndsTheRunAndChangesNothing) {
  ScratchDir scratch;
  const std::string log = scratch.File("callers.log");
  GenerateLog(log, "--records 200000 --seed 5");
  Board b;
  b.log = log;
  for (long long at = 1;; ++at) {
    ASSERT_LT(at, 100) << "no call left a commit record and a stage file";
    for (const auto& e : fs::directory_iterator(b.dir.path())) fs::remove(e.path());
    ASSERT_LT(CrashedRun(b, at, false, ""), 0);
    if (ReadFile(b.dir.File("FENLIMAR.END")).find("FENLIMAR COMMIT 1") != std::string::npos &&
        FileExistsAt(b.dir.File("FENLIMAR.STG")))
      break;
  }
  fs::remove(b.dir.File("FENLIMAR.STG"));
  const std::string marker = ReadFile(b.dir.File("FENLIMAR.END"));
  const std::string list = ListOf(b);
  const RunResult r = RunChild({.dir = b.dir.path(), .args = {log}});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(IsReportLine(r.out, "Path/File access error")) << r.out;
  EXPECT_EQ(r.err, "fenlimar: FENLIMAR.STG: is missing, or is not the stage file that the unfinished commit in "
                   "FENLIMAR.END names; nothing was changed\n");
  EXPECT_EQ(ReadFile(b.dir.File("FENLIMAR.END")), marker);
  EXPECT_TRUE(ListOf(b) == list);
}

}  // namespace
}  // namespace fenlimar::testing::faults
