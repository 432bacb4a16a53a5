// Ends nothing can catch: the program ended at every call that changes a file
// (as SIGKILL leaves the files: every write made so far stands), with a write
// cut in half, with the disk then given only what was synced (as a power cut
// leaves it) or with the list's new size but zeros from its old end's block on,
// twice in a row, during the undo of a commit that ran out of room, with
// another board's runs between the ends, and with the journal, the marker or the
// list damaged. After each, the next run that finishes leaves the list with every
// upload once, in log order, no line cut, and the marker whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/fault_support.h"

namespace fenlimar::testing::faults {
namespace {

namespace fs = std::filesystem;

// Under the sanitizers each child is several times as slow, and what they find shows in a
// few of the runs: the large logs are ended at every third call there (a different third in
// each of their cases), at every call in the normal build.
#if defined(FENLIMAR_SANITIZED)
constexpr long long kLargeLogStride = 3;
#else
constexpr long long kLargeLogStride = 1;
#endif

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
    case LogSize::OneLine: log = Session("A", "F1.ZIP") + Session("B", "F2.ZIP") + Session("C", "F3.ZIP"); break;
    case LogSize::HundredsOfLines: log = GenerateLog(scratch.File("gen.log"), "--records 3000 --seed 3"); break;
    case LogSize::SeveralBuffers:  // about 2.2 MB of lines: the list written a buffer at a time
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

// Makes `to` a copy of board `from` as it stands, its list's link bent to its own copy, and
// the board's journal there named for the copy's directory.
void CopyBoard(const Board& from, Board& to) {
  to.log = from.log;
  for (const auto& e : fs::directory_iterator(from.dir.path())) {
    const std::string target = to.dir.File(e.path().filename().string());
    if (e.is_regular_file() && !e.is_symlink()) fs::copy_file(e.path(), target);
  }
  if (!fs::is_symlink(from.dir.File("FENLIMAR.INF"))) return;
  fs::create_symlink(to.shared.File("SHARED.INF"), to.dir.File("FENLIMAR.INF"));
  const std::string ours = JournalNameFor(from.dir.path());
  for (const auto& e : fs::directory_iterator(from.shared.path())) {
    const std::string name = e.path().filename().string();
    fs::copy_file(e.path(), to.shared.File(name == ours ? JournalNameFor(to.dir.path()) : name));
  }
}

// The power cut that keeps a file's new size but not its new blocks, nor the block that
// held its old end: what `durable` (the list as its last sync left it) becomes when the
// list had grown to `size`.
std::string ZeroedFromTheOldEnd(const std::string& durable, size_t size) {
  const size_t kept = durable.size() / 4096 * 4096;
  return durable.substr(0, kept) + std::string(size - kept, '\0');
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
  EXPECT_TRUE(ReadFile(list) == wantList)
      << what << ": the list has " << ReadFile(list).size() << " bytes, " << wantList.size() << " wanted";
  EXPECT_EQ(ReadFile(dir + "/FENLIMAR.END"), wantMarker) << what;
  EXPECT_EQ(StrayFilesIn(dir), std::vector<std::string>{}) << what;
}

// Runs the case's board with the program ended at call `at` (0: never). Gives the number of
// calls it counted when it ran to its end (it made fewer than `at`), else -1.
long long CrashedRun(const Board& b, long long at, bool half, const std::string& store) {
  const std::string count = b.dir.path() + ".count";
  ::unlink(count.c_str());
  Crash crash{
      .at = at, .half = half, .countFile = count, .store = store, .durableDirs = {b.dir.path(), b.shared.path()}};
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
  const long long stride = c.size == LogSize::SeveralBuffers ? kLargeLogStride : 1;
  std::vector<long long> ends;
  for (long long at = 1 + static_cast<long long>(c.before) % stride; at <= calls; at += stride) ends.push_back(at);
  ends.push_back(calls + 1);
  int ended = 0;
  for (const long long at : ends) {
    for (const bool half : {false, true}) {
      if (half && at > calls) continue;
      Board b;
      CopyBoard(start, b);
      const std::string store = scratch.File("store");
      fs::remove_all(store);
      const bool finished = CrashedRun(b, at, half, store) >= 0;
      ASSERT_EQ(finished, at > calls) << "call " << at;
      ended += finished ? 0 : 1;
      const std::string what = finished ? "the run's end"
                                        : std::string(half ? "half of call " : "call ") + std::to_string(at) + " of " +
                                              std::to_string(calls);

      // A power cut there: the disk as its syncs left it; or that, but the list as long as
      // it had grown, zeros from its old end's block on. Then a clean run.
      for (const bool sizeKept : {false, true}) {
        ScratchDir cut, cutShared;
        RebuildDurable(store, 0, cut.path(), b.shared.path(), cutShared.path());
        RebuildDurable(store, 1, cutShared.path(), b.shared.path(), cutShared.path());
        const std::string cutList =
            c.before == Before::SharedList ? cutShared.File("SHARED.INF") : cut.File("FENLIMAR.INF");
        // The board is the same one in its new directory: its journal is named for that.
        if (const std::string ours = cutShared.File(JournalNameFor(b.dir.path()));
            c.before == Before::SharedList && FileExistsAt(ours))
          fs::rename(ours, cutShared.File(JournalNameFor(cut.path())));
        if (sizeKept && FileExistsAt(cutList)) {
          const std::string durable = ReadFile(cutList), grown = ListOf(b);
          if (grown.size() <= durable.size()) continue;
          WriteFile(cutList, ZeroedFromTheOldEnd(durable, grown.size()));
        }
        const std::string how = (sizeKept ? "power cut keeping the size at " : "power cut at ") + what;
        const RunResult r = RunInProcess(cut.path(), {b.log});
        ASSERT_EQ(r.status, 0) << how << ": " << r.out;
        ExpectKept(cut.path(), cut.File("FENLIMAR.INF"), wantList, wantMarker, how);
      }
      // At every other call that leaves lines of an unfinished commit in the list, a second
      // end at each of the first calls of the run that takes them back, then a clean run.
      const bool pending =
          ListOf(b).size() > ListOf(start).size() && ReadFile(b.dir.File("FENLIMAR.END")) != wantMarker;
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

// Another board that shares the list runs between the end and the recovery, and again
// between a second end (at each of the recovering run's first calls) and a clean run: it
// takes back what the ended runs left before it adds its own lines, so that in the end the
// list holds the earlier lines, then each board's new lines once each, whole, each board's
// in order.
TEST(Crashes, AnotherBoardBetweenTheEnds) {
  ScratchDir scratch;
  const Logs logs = MakeLogs(LogSize::HundredsOfLines, scratch);
  const CrashCase c{"Shared", LogSize::HundredsOfLines, Before::SharedList};
  Board reference;
  Prepare(reference, c, logs);
  const std::string before = ListOf(reference);
  ASSERT_EQ(RunInProcess(reference.dir.path(), {reference.log}).status, 0);
  const std::string old = before.substr(0, before.size() - 2);  // the marks go
  const std::string ours = ListOf(reference).substr(old.size());
  const std::string theirs[] = {Line("OTHER1.ZIP", "OTHER"), Line("OTHER2.ZIP", "OTHER")};
  // The other board's log grows by one session before each of its runs.
  const std::string otherLogs[] = {Session("OTHER", "OTHER1.ZIP"),
                                   Session("OTHER", "OTHER1.ZIP") + Session("OTHER", "OTHER2.ZIP")};

  Board counted;
  Prepare(counted, c, logs);
  const long long calls = CrashedRun(counted, 0, false, "");
  int undone = 0;
  for (long long at = 1; at <= calls; ++at) {
    for (const long long at2 : {0LL, 1LL, 2LL, 3LL, 5LL, 8LL}) {
      if (at % 3 != 0 && at2 != 0) continue;  // the second ends at every third first end
      Board b;
      Prepare(b, c, logs);
      ASSERT_LT(CrashedRun(b, at, at % 2 == 1, ""), 0);
      const bool left = ListOf(b) != before;
      ScratchDir other;
      ASSERT_EQ(::symlink(b.shared.File("SHARED.INF").c_str(), other.File("FENLIMAR.INF").c_str()), 0);
      WriteFile(other.File("CALLERS.LOG"), otherLogs[0]);
      const RunResult first = RunChild({.dir = other.path(), .args = {"callers.log"}});
      ASSERT_EQ(first.status, 0);
      undone += left && first.err.find("another board's run ended before its commit") != std::string::npos ? 1 : 0;
      const std::string what = "call " + std::to_string(at) + ", then call " + std::to_string(at2);
      if (at2 != 0) {
        CrashedRun(b, at2, false, "");
        WriteFile(other.File("CALLERS.LOG"), otherLogs[1]);
        ASSERT_EQ(RunInProcess(other.path(), {"callers.log"}).status, 0) << what;
      }
      const RunResult r = RunChild({.dir = b.dir.path(), .args = {b.log}});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(ReadFile(b.dir.File("FENLIMAR.END")), ReadFile(reference.dir.File("FENLIMAR.END"))) << what;
      if (at2 != 0) {
        WriteFile(other.File("CALLERS.LOG"), otherLogs[1]);
        ASSERT_EQ(RunInProcess(other.path(), {"callers.log"}).status, 0) << what;
      }
      // The earlier lines, then ours whole in one piece and theirs, in any order between the
      // boards, each line once.
      const std::string list = ListOf(b);
      ASSERT_TRUE(list.starts_with(old)) << what;
      const size_t oursAt = list.find(ours, old.size());
      ASSERT_NE(oursAt, std::string::npos) << what;
      const std::string rest = list.substr(old.size(), oursAt - old.size()) + list.substr(oursAt + ours.size());
      const std::string want = at2 == 0 ? theirs[0] : theirs[0] + theirs[1];
      EXPECT_TRUE(rest == want) << what << ": besides ours " << ::testing::PrintToString(rest.substr(0, 300));
    }
  }
  EXPECT_GT(undone, 0);
}

// A commit that runs out of room while its lines go in gives the list back; ended at each
// call of that, the next run takes back what is left and lists each upload once.
TEST(Crashes, AtEveryCallOfTheUndoAfterADiskFull) {
  ScratchDir scratch;
  const Logs logs = MakeLogs(LogSize::SeveralBuffers, scratch);
  const CrashCase c{"Full", LogSize::SeveralBuffers, Before::EarlierRun};
  Board reference;
  Prepare(reference, c, logs);
  ASSERT_EQ(RunInProcess(reference.dir.path(), {reference.log}).status, 0);
  const std::string wantList = ListOf(reference), wantMarker = ReadFile(reference.dir.File("FENLIMAR.END"));
  Board start;
  Prepare(start, c, logs);
  const std::string listBefore = ListOf(start);
  // The list takes a megabyte and a bit more, then no more.
  const Fault full{.file = "FENLIMAR.INF", .op = "pwrite", .afterBytes = 1024 * 1024 + 6000};
  const std::string count = scratch.File("count");
  long long calls = 0;
  {
    Board b;
    CopyBoard(start, b);
    const Crash counting{.countFile = count};
    const RunResult r = RunChild({.dir = b.dir.path(), .args = {b.log}, .fault = &full, .crash = &counting});
    // The end marks' bytes cannot be written back while the disk refuses every write (as a
    // file system that writes each block anew would): the next run does it.
    ASSERT_EQ(r.status, 1) << r.err;
    ASSERT_NE(r.err.find("the next run takes them back"), std::string::npos) << r.err;
    ASSERT_TRUE(ListOf(b).starts_with(listBefore.substr(0, listBefore.size() - 2)));
    calls = std::atoll(ReadFile(count).c_str());
  }
  ASSERT_GT(calls, 4);
  // The undo's calls are the last ones.
  for (long long at = 1; at <= calls; ++at) {
    Board b;
    CopyBoard(start, b);
    const Crash crash{.at = at};
    const RunResult r = RunChild({.dir = b.dir.path(), .args = {b.log}, .fault = &full, .crash = &crash});
    ASSERT_EQ(r.status, 137) << "call " << at << ": " << r.err;
    ASSERT_EQ(RunInProcess(b.dir.path(), {b.log}).status, 0);
    ExpectKept(b.dir.path(), b.dir.File("FENLIMAR.INF"), wantList, wantMarker, "call " + std::to_string(at));
    if (::testing::Test::HasFailure()) return;
  }
}

// Each file the commit keeps damaged while the board's journal holds an unfinished commit
// (its lines in the list). The journal: a byte flipped in either copy of its state, or the
// file cut past one whole copy, leaves a state to undo; gone, cut to nothing or inside its
// first copy, a link, a FIFO or a directory, it is made anew (said so where it was not simply
// gone or empty), and the uploads of that commit may stand twice. The marker: cut or a byte
// changed, the journal's is written back; a link is read through and replaced by a file; a
// FIFO or a directory is refused until the sysop puts the marker back. The list: cut or
// changed in the commit's lines, or in the block that held its old end, it is cut back as
// the journal says; cut below that block, or a byte changed before it, it is the sysop's and
// the lines go after it; a FIFO or a directory is refused until the sysop removes it. No
// damage stops the board: the next run finishes, or the one after the sysop's way out does.
TEST(Crashes, ADamagedFile) {
  ScratchDir scratch;
  const Logs logs = MakeLogs(LogSize::HundredsOfLines, scratch);
  const CrashCase c{"Damaged", LogSize::HundredsOfLines, Before::EarlierRun};
  Board reference;
  Prepare(reference, c, logs);
  const std::string markerBefore = ReadFile(reference.dir.File("FENLIMAR.END"));
  const std::string listBefore = ListOf(reference);
  ASSERT_EQ(RunInProcess(reference.dir.path(), {reference.log}).status, 0);
  const std::string wantList = ListOf(reference), wantMarker = ReadFile(reference.dir.File("FENLIMAR.END"));
  // The earlier list ends in two end marks, which the clean run's first line replaced.
  const std::string newLines = wantList.substr(listBefore.size() - 2);
  // The call at which a run ends with lines of its commit in the list. Each case's board is
  // ended there itself, not copied, so that its list is the file its journal names.
  long long endAt = 1;
  for (;; ++endAt) {
    ASSERT_LT(endAt, 200);
    Board b;
    Prepare(b, c, logs);
    ASSERT_LT(CrashedRun(b, endAt, true, ""), 0);
    if (ListOf(b).size() > listBefore.size() + 100) break;
  }
  enum class Kept { Exactly, AtLeastOnce };
  using Apply = std::function<void(const std::string& path, const Board& b)>;
  struct Damage {
    const char* file;  ///< none: the board's journal
    const char* what;
    Apply apply;
    Kept kept;
    const char* said;    ///< part of the diagnostic; none when nothing can tell
    Apply wayOut;        ///< the sysop's, after a run that refuses the damage; none: it finishes
    std::string want{};  ///< the list at the end where it is not a clean run's
  };
  const auto flip = [](size_t at) {
    return [at](const std::string& f, const Board&) {
      std::string bytes = ReadFile(f);
      bytes[at] = static_cast<char>(bytes[at] ^ 0x40);
      WriteFile(f, bytes);
    };
  };
  const auto cut = [](off_t to) {
    return [to](const std::string& f, const Board&) { ASSERT_EQ(::truncate(f.c_str(), to), 0); };
  };
  const Apply fifo = [](const std::string& f, const Board&) {
    fs::remove(f);
    ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
  };
  const Apply directory = [](const std::string& f, const Board&) {
    fs::remove(f);
    fs::create_directory(f);
    WriteFile(f + "/inside", "x");
  };
  // Moved into another directory, a link left in its place.
  const Apply movedAway = [](const std::string& f, const Board& b) {
    const std::string to = b.shared.File(fs::path(f).filename().string());
    fs::rename(f, to);
    fs::create_symlink(to, f);
  };
  const Apply removed = [](const std::string& f, const Board&) { fs::remove_all(f); };
  const Apply markerBack = [&](const std::string& f, const Board&) {
    fs::remove_all(f);
    WriteFile(f, markerBefore);
  };
  // A list cut by hand below the block that held its old end: the lines go after what is left.
  const size_t cutTo = 1000;
  const std::string afterTheCut =
      listBefore.substr(0, cutTo) + (listBefore[cutTo - 1] == '\n' ? "" : "\r\n") + newLines;
  std::string flippedEarly = wantList;
  flippedEarly[100] = static_cast<char>(flippedEarly[100] ^ 0x40);
  const Damage damages[] = {
      {nullptr, "a byte flipped in the first slot's first copy", flip(100), Kept::Exactly, nullptr, nullptr},
      {nullptr, "a byte flipped in the first slot's second copy", flip(4608 + 100), Kept::Exactly, nullptr, nullptr},
      {nullptr, "a byte flipped in the second slot's first copy", flip(2 * 4608 + 100), Kept::Exactly, nullptr,
       nullptr},
      {nullptr, "a byte flipped in the second slot's second copy", flip(3 * 4608 + 100), Kept::Exactly, nullptr,
       nullptr},
      {nullptr, "cut past three copies", cut(3 * 4608 + 10), Kept::Exactly, "is shorter than a journal", nullptr},
      {nullptr, "cut inside its first copy", cut(1000), Kept::AtLeastOnce, "holds no whole state", nullptr},
      {nullptr, "cut to nothing", cut(0), Kept::AtLeastOnce, nullptr, nullptr},
      {nullptr, "removed", removed, Kept::AtLeastOnce, nullptr, nullptr},
      {nullptr, "a link to /dev/zero",
       [](const std::string& j, const Board&) {
         fs::remove(j);
         fs::create_symlink("/dev/zero", j);
       },
       Kept::AtLeastOnce, "is a link", nullptr},
      {nullptr, "a FIFO", fifo, Kept::AtLeastOnce, "is not a regular file", nullptr},
      {nullptr, "a directory", directory, Kept::AtLeastOnce, "Is a directory", nullptr},
      {"FENLIMAR.END", "cut", cut(30), Kept::Exactly, "cut or with bytes changed; the journal's is written back",
       nullptr},
      {"FENLIMAR.END", "a byte flipped in its record", flip(10), Kept::Exactly, "cut or with bytes changed", nullptr},
      {"FENLIMAR.END", "a byte flipped in its number", flip(67), Kept::Exactly, "cut or with bytes changed", nullptr},
      {"FENLIMAR.END", "a link to it moved away", movedAway, Kept::Exactly, nullptr, nullptr},
      {"FENLIMAR.END", "a FIFO", fifo, Kept::Exactly, "FENLIMAR.END: not a regular file; nothing was changed",
       markerBack},
      {"FENLIMAR.END", "a directory", directory, Kept::Exactly, "FENLIMAR.END: is a directory; nothing was changed",
       markerBack},
      {"FENLIMAR.INF", "cut inside the commit's lines", cut(static_cast<off_t>(listBefore.size()) + 50), Kept::Exactly,
       "are taken back", nullptr},
      {"FENLIMAR.INF", "cut below its old end's block", cut(static_cast<off_t>(cutTo)), Kept::Exactly,
       "the list is not the one it added to (replaced, or cut by hand), and is left as it is", nullptr, afterTheCut},
      {"FENLIMAR.INF", "a byte flipped in the commit's lines", flip(listBefore.size() + 10), Kept::Exactly,
       "are taken back", nullptr},
      {"FENLIMAR.INF", "a byte flipped in its old end's block", flip(listBefore.size() - 10), Kept::Exactly,
       "are taken back", nullptr},
      {"FENLIMAR.INF", "a byte flipped before that block", flip(100), Kept::Exactly, "are taken back", nullptr,
       flippedEarly},
      {"FENLIMAR.INF", "a link to it moved away", movedAway, Kept::Exactly, nullptr, nullptr},
      {"FENLIMAR.INF", "a FIFO", fifo, Kept::Exactly, "FENLIMAR.INF: not a regular file; nothing was changed", removed,
       newLines},
      {"FENLIMAR.INF", "a directory", directory, Kept::Exactly, "FENLIMAR.INF: Is a directory; nothing was changed",
       removed, newLines},
  };
  for (const Damage& d : damages) {
    const std::string what = std::string(d.file != nullptr ? d.file : "the journal") + ", " + d.what;
    Board b;
    Prepare(b, c, logs);
    ASSERT_LT(CrashedRun(b, endAt, true, ""), 0) << what;
    const std::string file = b.dir.File(d.file != nullptr ? d.file : JournalNameFor(b.dir.path()));
    ASSERT_TRUE(FileExistsAt(file) || fs::is_symlink(file)) << what;
    d.apply(file, b);
    RunResult r = RunChild({.dir = b.dir.path(), .args = {b.log}});
    if (d.said != nullptr) {
      EXPECT_NE(r.err.find(d.said), std::string::npos) << what << ": " << r.err;
    }
    if (d.wayOut) {
      // Refused, the list and the marker as they were; then the sysop's way out.
      EXPECT_EQ(r.status, 1) << what << ": " << r.err;
      d.wayOut(file, b);
      r = RunChild({.dir = b.dir.path(), .args = {b.log}});
    }
    ASSERT_EQ(r.status, 0) << what << ": " << r.err;
    EXPECT_EQ(ReadFile(b.dir.File("FENLIMAR.END")), wantMarker) << what;
    const std::string list = ListOf(b);
    if (d.kept == Kept::Exactly) {
      const std::string& want = d.want.empty() ? wantList : d.want;
      EXPECT_TRUE(list == want) << what << ": the list has " << list.size() << " bytes, " << want.size() << " wanted";
    } else {
      // Every line of a clean run's list is there, in order.
      size_t from = 0;
      for (size_t at = 0; at < wantList.size();) {
        const size_t end = wantList.find("\r\n", at) + 2;
        from = list.find(wantList.substr(at, end - at), from);
        ASSERT_NE(from, std::string::npos) << what;
        at = end;
      }
    }
    // And the run after it is clean.
    const RunResult again = RunChild({.dir = b.dir.path(), .args = {b.log}});
    EXPECT_EQ(again.status, 0) << what;
    EXPECT_EQ(again.err, "") << what;
    EXPECT_TRUE(ListOf(b) == list) << what;
  }
}

// The marker after a commit, as a power cut or the sysop leaves it: what it held before the
// commit (the rename lost) or nothing at all gives the commit's marker back; removed, the
// whole log is listed again; removed with the list, the board starts afresh.
TEST(Crashes, TheMarkerAfterACommit) {
  ScratchDir scratch;
  const Logs logs = MakeLogs(LogSize::HundredsOfLines, scratch);
  const CrashCase c{"Marker", LogSize::HundredsOfLines, Before::EarlierRun};
  Board earlier;
  Prepare(earlier, c, logs);
  const std::string markerBefore = ReadFile(earlier.dir.File("FENLIMAR.END"));
  Board committed;
  CopyBoard(earlier, committed);
  ASSERT_EQ(RunInProcess(committed.dir.path(), {committed.log}).status, 0);
  const std::string list = ListOf(committed), marker = ReadFile(committed.dir.File("FENLIMAR.END"));
  Board fresh;
  fresh.log = logs.wholePath;
  ASSERT_EQ(RunInProcess(fresh.dir.path(), {fresh.log}).status, 0);
  const std::string afresh = ListOf(fresh);
  struct Case {
    const char* what;
    std::function<void(const Board&)> apply;
    std::string wantList;
  };
  const Case cases[] = {
      {"the marker before the commit", [&](const Board& b) { WriteFile(b.dir.File("FENLIMAR.END"), markerBefore); },
       list},
      {"an empty marker", [](const Board& b) { WriteFile(b.dir.File("FENLIMAR.END"), ""); }, list},
      {"the marker removed", [](const Board& b) { fs::remove(b.dir.File("FENLIMAR.END")); }, list + afresh},
      {"the marker and the list removed",
       [](const Board& b) {
         fs::remove(b.dir.File("FENLIMAR.END"));
         fs::remove(b.dir.File("FENLIMAR.INF"));
       },
       afresh},
  };
  for (const Case& k : cases) {
    Board b;
    CopyBoard(committed, b);
    k.apply(b);
    const RunResult r = RunChild({.dir = b.dir.path(), .args = {b.log}});
    ASSERT_EQ(r.status, 0) << k.what << ": " << r.err;
    EXPECT_TRUE(ListOf(b) == k.wantList) << k.what << ": " << ListOf(b).size() << " bytes, " << k.wantList.size()
                                         << " wanted";
    EXPECT_EQ(ReadFile(b.dir.File("FENLIMAR.END")), marker) << k.what;
  }
}

// Another board's undecided commit in a journal this board's user may not write: the run
// adds nothing after those lines, and says why.
TEST(Crashes, AnotherBoardsJournalThatCannotBeWritten) {
  ScratchDir scratch;
  const Logs logs = MakeLogs(LogSize::HundredsOfLines, scratch);
  const CrashCase c{"Shared", LogSize::HundredsOfLines, Before::SharedList};
  Board b;
  Prepare(b, c, logs);
  const std::string before = ListOf(b);
  for (long long at = 1;; ++at) {
    ASSERT_LT(at, 100);
    Board copy;
    CopyBoard(b, copy);
    ASSERT_LT(CrashedRun(copy, at, false, ""), 0);
    if (ListOf(copy).size() <= before.size()) continue;
    ASSERT_LT(CrashedRun(b, at, false, ""), 0);
    break;
  }
  const std::string left = ListOf(b);
  ScratchDir other;
  ASSERT_EQ(::symlink(b.shared.File("SHARED.INF").c_str(), other.File("FENLIMAR.INF").c_str()), 0);
  WriteFile(other.File("CALLERS.LOG"), Session("OTHER", "OTHER1.ZIP"));
  // Root passes every permission bit: as root the other board's run is nobody's.
  for (const std::string& d : {b.shared.path(), other.path()}) ASSERT_EQ(::chmod(d.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(b.shared.File("SHARED.INF").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(b.shared.File(JournalNameFor(b.dir.path())).c_str(), 0444), 0);
  ASSERT_EQ(::chmod(other.File("CALLERS.LOG").c_str(), 0666), 0);
  const RunResult r = RunChild({.dir = other.path(), .args = {"CALLERS.LOG"}, .uid = ::geteuid() == 0 ? 65534 : -1});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("another board's unfinished commit cannot be taken back"), std::string::npos) << r.err;
  EXPECT_TRUE(ListOf(b) == left);
}

}  // namespace
}  // namespace fenlimar::testing::faults
