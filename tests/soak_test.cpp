// Runs in a row on a callers log that grows between them the way the board
// writes it: sessions with and without uploads, callers still online at the
// end. A thousand clean runs: the upload list holds each closed session's
// lines once, in order, and nothing else. Runs killed at random moments, one or
// several before a clean run: the list then holds the same, the marker always
// whole.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/fault_support.h"
#include "tests/test_support.h"

namespace fenlimar::testing {
namespace {

constexpr int kRuns = 1000;
constexpr int kKilledRuns = 300;

struct Session {
  std::string start;                 ///< its session-start record
  std::int64_t number = 0;           ///< the start record's number in the log
  std::vector<std::string> pending;  ///< records the board has not written yet
  std::vector<std::string> lines;    ///< the upload lines it must give, with CR LF
  bool closed = false;               ///< its closing record is in the log
};

std::string Clock(int minutes) {
  char buf[16];
  const int h = (minutes / 60) % 12;
  std::snprintf(buf, sizeof buf, "%2d:%02d %s", h == 0 ? 12 : h, minutes % 60, (minutes / 60) % 24 < 12 ? "AM" : "PM");
  return buf;
}

// One caller's session in the board's records, and the lines its uploads give.
// `tag`: the first letter of its files' names, which tells boards' lines apart.
Session MakeSession(int index, std::mt19937& rng, char tag = 'F') {
  char buf[96];
  const std::string name = "CALLER" + std::to_string(100000 + index).substr(1);
  const int start = static_cast<int>(rng() % (24 * 60));
  std::snprintf(buf, sizeof buf, "     %s from TULSA Lvl %d %02d:%02d:%02d", name.c_str(), 1 + index % 9, start / 60,
                start % 60, index % 60);
  Session s{Record(buf), 0, {}, {}, false};
  std::snprintf(buf, sizeof buf, "%02d-%02d-90, %s", 1 + index % 12, 1 + index % 28, Clock(start).c_str());
  const std::string stamp = buf;
  const int uploads = static_cast<int>(rng() % 5) - 1;  // a quarter of the sessions upload nothing
  const int others = static_cast<int>(rng() % 3);
  for (int k = 0; k < uploads; ++k) {
    std::snprintf(buf, sizeof buf, "%c%05d%02d.ZIP", tag, index % 100000, k);
    const std::string file = buf;
    s.pending.push_back(Record("     " + file + " >> uploaded <<  at " + Clock(start + k) + " using Z 4410"));
    s.lines.push_back(file + "  " + stamp + "  " + name + "\r\n");
    if (k < others) s.pending.push_back(Record("     Read messages at " + Clock(start + k)));
  }
  s.pending.push_back(Record("     GAMES.ARC Downloaded at " + Clock(start + 9) + " using Y 2048"));
  s.pending.push_back(Record("     Logged off at " + Clock(start + 10)));
  std::string cont = Record("{" + name + "/}");
  cont.replace(56, 8, "0  43 6 ");
  s.pending.push_back(cont);
  s.pending.push_back(Record(name + " on at " + stamp + " from TULSA, 2400 BAUD,N,8,1"));
  return s;
}

struct Board {
  std::string logPath;
  std::vector<Session> sessions;
  std::mt19937 rng{20240611};
  std::int64_t records = 0;
  char tag = 'F';

  void Write(const std::string& record) {
    std::ofstream(logPath, std::ios::binary | std::ios::app)
        .write(record.data(), static_cast<std::streamsize>(record.size()));
    ++records;
  }
  // Writes the next `n` pending records of session `s` (all when n < 0).
  void Continue(Session& s, int n) {
    while (!s.pending.empty() && n-- != 0) {
      Write(s.pending.front());
      s.pending.erase(s.pending.begin());
    }
    s.closed = s.pending.empty();
  }
  // A new caller logs on.
  void Begin() {
    sessions.push_back(MakeSession(static_cast<int>(sessions.size()), rng, tag));
    Write(sessions.back().start);
    sessions.back().number = records;
  }
  // The lines of every closed session, in log order.
  std::string ClosedLines() const {
    std::string all;
    for (const Session& s : sessions)
      if (s.closed)
        for (const auto& line : s.lines) all += line;
    return all;
  }
  // What the board writes between two runs.
  void Grow() {
    if (!sessions.empty() && !sessions.back().closed) {
      // The caller still online: the session goes on, and may end.
      Session& s = sessions.back();
      Continue(s, rng() % 2 == 0 ? -1 : static_cast<int>(rng() % 3));
      if (!s.closed) return;
    }
    const int full = static_cast<int>(rng() % 3);
    for (int i = 0; i < full; ++i) {
      Begin();
      Continue(sessions.back(), -1);
    }
    if (rng() % 6 == 0) Write(std::string(64, '\0'));  // what the board leaves after a closed session
    if (rng() % 3 == 0) {
      Begin();
      Continue(sessions.back(), static_cast<int>(rng() % 3));
      sessions.back().closed = false;  // its closing record has not come yet
    }
  }
};

TEST(Soak, ThousandRunsOnAGrowingLog) {
  ScratchDir dir;
  Board board;
  board.logPath = dir.File("CALLERS.LOG");
  board.Write(Record("     RBBS-PC CALLERS LOG"));

  std::string expectedList;
  int listedThrough = -1;  // the last session whose lines are in the list: the marker's
  int resumedRuns = 0;
  int openEndRuns = 0;  // runs that ended at a session still open
  const auto began = std::chrono::steady_clock::now();
  for (int run = 1; run <= kRuns; ++run) {
    board.Grow();
    // The sessions after the marker's, up to the first one still open.
    const auto& sessions = board.sessions;
    std::string expectedOut;
    if (listedThrough >= 0) ++resumedRuns;
    size_t i = static_cast<size_t>(listedThrough + 1);
    for (; i < sessions.size() && sessions[i].closed; ++i)
      for (const auto& line : sessions[i].lines) expectedOut += line;
    listedThrough = static_cast<int>(i) - 1;
    if (i < sessions.size()) ++openEndRuns;

    const RunResult r = RunInProcess(dir.path(), {board.logPath});
    ASSERT_EQ(r.status, 0) << "run " << run << ": " << r.out;
    ASSERT_EQ(r.out, expectedOut) << "run " << run;
    expectedList += expectedOut;
    ASSERT_EQ(ReadFile(dir.File("FENLIMAR.INF")), expectedList) << "run " << run;
    if (listedThrough >= 0) {
      const Session& marked = sessions[static_cast<size_t>(listedThrough)];
      ASSERT_EQ(ReadFile(dir.File("FENLIMAR.END")), MarkerFile(marked.start, marked.number)) << "run " << run;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  size_t lines = 0;
  for (char c : expectedList) lines += c == '\n';
  std::cout << "soak: " << kRuns << " runs (" << resumedRuns << " resumed at a marker, " << openEndRuns
            << " ended at an open session), " << board.sessions.size() << " sessions in " << board.records
            << " records, " << lines << " upload lines, " << expectedList.size() << " bytes, " << seconds << " s\n";
  RecordProperty("runs", kRuns);
  RecordProperty("lines", static_cast<int>(lines));
}

}  // namespace
}  // namespace fenlimar::testing

namespace fenlimar::testing {
namespace {

// Starts the program on `log` in `dir` with no terminal and nothing printed anywhere.
pid_t StartQuiet(const std::string& dir, const std::string& log) {
  return faults::StartChild({.dir = dir, .args = {log}, .stdoutPath = "/dev/null", .stderrPath = "/dev/null"});
}

// Kills the run `pid` after `us` microseconds; gives whether the kill ended it (else it had
// finished, as it must: a run that ends at an open session has no pause).
bool KillAfter(pid_t pid, unsigned us) {
  std::this_thread::sleep_for(std::chrono::microseconds(us));
  ::kill(pid, SIGKILL);
  int ws = 0;
  EXPECT_EQ(::waitpid(pid, &ws, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(ws) || WEXITSTATUS(ws) == 0) << "exit " << WEXITSTATUS(ws);
  return WIFSIGNALED(ws);
}

// Whatever a kill left, the marker file is whole: none yet, or a run's marker.
bool MarkerIsWhole(const std::string& marker, const std::vector<std::string>& known) {
  return marker.empty() || std::find(known.begin(), known.end(), marker) != known.end();
}

// Where the list first differs from what it should hold, for the failure's message.
std::string FirstDifference(const std::string& got, const std::string& want) {
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  const size_t line = want.rfind('\n', at == 0 ? 0 : at - 1);
  const size_t from = line == std::string::npos ? 0 : line + 1;
  return std::to_string(got.size()) + " bytes listed, " + std::to_string(want.size()) + " wanted; they differ at " +
         std::to_string(at) + ": " + ::testing::PrintToString(got.substr(from, 80)) + " against " +
         ::testing::PrintToString(want.substr(from, 80));
}

// Runs killed at random moments, one or several in a row, each time followed by a clean
// run: the list then holds each closed session's lines once, in log order, no line cut.
TEST(KillSoak, KilledRunsLoseNothing) {
  ScratchDir dir;
  Board board;
  board.logPath = dir.File("CALLERS.LOG");
  board.Write(Record("     RBBS-PC CALLERS LOG"));
  std::mt19937 rng(77);
  int killedMidRun = 0;
  for (int run = 1; run <= kKilledRuns; ++run) {
    for (int k = 0; k < 3; ++k) board.Grow();
    // Now and then the board runs it again before it could finish (a watchdog, a timer).
    const int kills = rng() % 4 == 0 ? 1 + static_cast<int>(rng() % 4) : 1;
    for (int k = 0; k < kills; ++k) {
      const pid_t pid = StartQuiet(dir.path(), board.logPath);
      ASSERT_GT(pid, 0);
      killedMidRun += KillAfter(pid, rng() % 4000) ? 1 : 0;
      std::vector<std::string> known;
      for (const Session& s : board.sessions) known.push_back(MarkerFile(s.start, s.number));
      const std::string marker = ReadFile(dir.File("FENLIMAR.END"));
      ASSERT_TRUE(MarkerIsWhole(marker, known))
          << "run " << run << ": " << ::testing::PrintToString(marker.substr(0, 200));
    }
    ASSERT_EQ(RunInProcess(dir.path(), {board.logPath}).status, 0) << "run " << run;
    const std::string list = ReadFile(dir.File("FENLIMAR.INF"));
    const std::string want = board.ClosedLines();
    ASSERT_TRUE(list == want) << "run " << run << ": " << FirstDifference(list, want);
  }
  std::cout << "kill soak: " << kKilledRuns << " runs, " << killedMidRun << " killed before their end, "
            << board.sessions.size() << " sessions\n";
}

// The same on a log of a few MiB that grows in steps, its lines past the memory the run
// stages them in: runs killed at random microseconds, several in a row with no clean run
// between, until a clean run: the list is then what one clean run over the log as it
// stands gives.
TEST(KillSoak, KilledRunsOnALargeGrowingLog) {
  constexpr size_t kRecords = 250'000;  // 16 MB of log, about 2 MB of lines
  int killed = 0;
  for (const int seed : {21, 22, 23}) {
    ScratchDir dir;
    const std::string whole =
        GenerateLog(dir.File("whole.log"), "--records 250000 --irregular --seed " + std::to_string(seed));
    ASSERT_EQ(whole.size(), kRecords * 64);
    ScratchDir once;
    const std::string log = dir.File("CALLERS.LOG");
    WriteFile(log, whole);
    ASSERT_EQ(RunInProcess(once.path(), {log}).status, 0);
    const std::string all = ReadFile(once.File("FENLIMAR.INF"));
    std::mt19937 rng(static_cast<unsigned>(seed));
    size_t records = 0;
    for (int step = 1; records < kRecords; ++step) {
      records = std::min<size_t>(kRecords, records + 1 + rng() % 12000);
      WriteFile(log, whole.substr(0, records * 64));
      for (int k = static_cast<int>(rng() % 5); k > 0; --k) {
        const pid_t pid = StartQuiet(dir.path(), log);
        ASSERT_GT(pid, 0);
        killed += KillAfter(pid, rng() % 10000) ? 1 : 0;
      }
      if (rng() % 3 != 0 && records < kRecords) continue;
      ASSERT_EQ(RunInProcess(dir.path(), {log}).status, 0) << "step " << step;
      const std::string list = ReadFile(dir.File("FENLIMAR.INF"));
      ASSERT_TRUE(all.starts_with(list) && (list.empty() || list.ends_with("\r\n")))
          << "seed " << seed << ", step " << step << ": " << FirstDifference(list, all);
    }
    const std::string list = ReadFile(dir.File("FENLIMAR.INF"));
    EXPECT_TRUE(list == all) << "seed " << seed << ": " << FirstDifference(list, all);
  }
  EXPECT_GT(killed, 50);
  std::cout << "large kill soak: " << killed << " runs killed before their end\n";
}

// The multi-node layout, two boards whose lists are links to ../uploads/FENLIMAR.INF, each
// with its own growing log: runs of either killed at random moments, often both at once (one
// then waits for the other's lock), several in a row; then a clean run of each. The shared
// list then holds each board's closed sessions' lines once each, each board's in its log's
// order, whole. `cycles` of that.
void SharedListKills(int cycles, unsigned seed) {
  ScratchDir root;
  const std::string uploads = root.File("uploads");
  Board boards[2];
  std::string dirs[2];
  for (int i = 0; i < 2; ++i) {
    dirs[i] = root.File("node" + std::to_string(i + 1));
    std::filesystem::create_directories(dirs[i]);
    ASSERT_EQ(::symlink("../uploads/FENLIMAR.INF", (dirs[i] + "/FENLIMAR.INF").c_str()), 0);
    boards[i].logPath = dirs[i] + "/CALLERS.LOG";
    boards[i].tag = i == 0 ? 'F' : 'G';
    boards[i].rng.seed(seed + static_cast<unsigned>(i));
    boards[i].Write(Record("     RBBS-PC CALLERS LOG"));
  }
  std::filesystem::create_directories(uploads);
  std::mt19937 rng(seed);
  int killed = 0;
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    for (Board& b : boards)
      for (int k = 0; k < 3; ++k) b.Grow();
    for (int k = 1 + static_cast<int>(rng() % 3); k > 0; --k) {
      const int which = static_cast<int>(rng() % 3);  // node 1, node 2, or both
      pid_t pids[2] = {-1, -1};
      for (int i = 0; i < 2; ++i)
        if (which == i || which == 2) pids[i] = StartQuiet(dirs[i], boards[i].logPath);
      for (const pid_t pid : pids)
        if (pid > 0) killed += KillAfter(pid, rng() % 6000) ? 1 : 0;
    }
    for (int i = 0; i < 2; ++i) ASSERT_EQ(RunInProcess(dirs[i], {boards[i].logPath}).status, 0) << "cycle " << cycle;
    const std::string list = ReadFile(uploads + "/FENLIMAR.INF");
    std::string of[2];
    for (size_t at = 0; at < list.size();) {
      const size_t end = list.find("\r\n", at);
      ASSERT_NE(end, std::string::npos) << "cycle " << cycle << ": a cut last line";
      of[list[at] == 'G' ? 1 : 0] += list.substr(at, end + 2 - at);
      at = end + 2;
    }
    for (int i = 0; i < 2; ++i) {
      const std::string want = boards[i].ClosedLines();
      ASSERT_TRUE(of[i] == want) << "cycle " << cycle << ", node " << i + 1 << ": " << FirstDifference(of[i], want);
    }
  }
  std::cout << "shared-list kill soak: " << cycles << " cycles, " << killed << " runs killed before their end\n";
}

TEST(KillSoak, KilledRunsOfTwoBoardsOnASharedList) { SharedListKills(200, 31); }

// The same, short, in the default run.
TEST(SharedListKills, KilledRunsOfTwoBoardsLoseNothing) { SharedListKills(12, 32); }

}  // namespace
}  // namespace fenlimar::testing
