// Runs in a row on a callers log that grows between them the way the board
// writes it: sessions with and without uploads, callers still online at the
// end. A thousand clean runs: the upload list holds each closed session's
// lines once, in order, and nothing else. Runs killed at random moments, each
// followed by a clean run: no line lost or merged, log order kept, the marker
// always whole; a line may come twice (a kill between the list's sync and the
// marker's rename), never more, and a kill in the middle of a write may leave
// the start of a line, which the next run ends before its own lines.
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
Session MakeSession(int index, std::mt19937& rng) {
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
    std::snprintf(buf, sizeof buf, "F%05d%02d.ZIP", index % 100000, k);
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

  void Write(const std::string& record) {
    std::ofstream(logPath, std::ios::binary | std::ios::app).write(record.data(), static_cast<std::streamsize>(record.size()));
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
    sessions.push_back(MakeSession(static_cast<int>(sessions.size()), rng));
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
  std::cout << "soak: " << kRuns << " runs (" << resumedRuns << " resumed at a marker, " << openEndRuns << " ended at an open session), " << board.sessions.size()
            << " sessions in " << board.records << " records, " << lines << " upload lines, " << expectedList.size()
            << " bytes, " << seconds << " s\n";
  RecordProperty("runs", kRuns);
  RecordProperty("lines", static_cast<int>(lines));
}

}  // namespace
}  // namespace fenlimar::testing

namespace fenlimar::testing {
namespace {

// The lines of `text`, each with its CR LF; a last line without one is kept as it is.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", at)) {
    lines.push_back(text.substr(at, end + 2 - at));
    at = end + 2;
  }
  if (at < text.size()) lines.push_back(text.substr(at));
  return lines;
}

TEST(KillSoak, KilledRunsLoseNothing) {
  ScratchDir dir;
  Board board;
  board.logPath = dir.File("CALLERS.LOG");
  board.Write(Record("     RBBS-PC CALLERS LOG"));
  std::mt19937 rng(77);
  int killedMidRun = 0;
  int cutLines = 0;
  for (int run = 1; run <= kKilledRuns; ++run) {
    for (int k = 0; k < 3; ++k) board.Grow();
    const pid_t pid = faults::StartChild(
        {.dir = dir.path(), .args = {board.logPath}, .stdoutPath = "/dev/null", .stderrPath = "/dev/null"});
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 4000));
    ::kill(pid, SIGKILL);
    int ws = 0;
    ASSERT_EQ(::waitpid(pid, &ws, 0), pid);
    killedMidRun += WIFSIGNALED(ws) ? 1 : 0;
    // A run that was not killed finished (one that ends at an open session has no
    // pause): anything else is a failure of its own.
    ASSERT_TRUE(WIFSIGNALED(ws) || WEXITSTATUS(ws) == 0) << "run " << run << " exit " << WEXITSTATUS(ws);

    // Whatever the kill left, the marker is whole: one session-start record, and its number.
    const std::string marker = ReadFile(dir.File("FENLIMAR.END"));
    if (!marker.empty()) {
      bool known = false;
      for (const Session& s : board.sessions) known = known || marker == MarkerFile(s.start, s.number);
      ASSERT_TRUE(known) << "run " << run << ": " << ::testing::PrintToString(marker);
    }

    ASSERT_EQ(RunInProcess(dir.path(), {board.logPath}).status, 0) << "run " << run;
    // Every line one of the closed sessions', whole, or the start of one that a
    // kill cut in the middle of a write (the kernel stops a write to a file at a
    // page when the process is killed), ended by the next run so that nothing
    // is merged with it. In their first appearances the whole lines are each
    // closed session's lines once, in log order; no line comes more than twice.
    const std::vector<std::string> want = SplitLines(board.ClosedLines());
    const std::set<std::string> wanted(want.begin(), want.end());
    const std::vector<std::string> got = SplitLines(ReadFile(dir.File("FENLIMAR.INF")));
    std::map<std::string, int> seen;
    std::vector<std::string> firsts;
    for (size_t k = 0; k < got.size(); ++k) {
      const std::string& line = got[k];
      ASSERT_TRUE(line.ends_with("\r\n")) << "run " << run << ": the list ends in a cut line " << line;
      if (!wanted.contains(line)) {
        const std::string part = line.substr(0, line.size() - 2);
        const bool cut = k + 1 < got.size() && std::any_of(want.begin(), want.end(), [&](const std::string& w) {
          return w.size() > part.size() + 2 && w.starts_with(part);
        });
        ASSERT_TRUE(cut) << "run " << run << ": a line of no upload " << ::testing::PrintToString(line);
        ++cutLines;
        continue;
      }
      if (++seen[line] == 1) firsts.push_back(line);
      ASSERT_LE(seen[line], 2) << "run " << run << ": " << line;
    }
    if (firsts != want) {
      size_t at = 0;
      while (at < firsts.size() && at < want.size() && firsts[at] == want[at]) ++at;
      FAIL() << "run " << run << ": " << firsts.size() << " lines listed, " << want.size() << " closed; first difference at "
             << at << ": " << ::testing::PrintToString(at < firsts.size() ? firsts[at] : "-") << " against "
             << ::testing::PrintToString(at < want.size() ? want[at] : "-");
    }
  }
  std::cout << "kill soak: " << kKilledRuns << " runs, " << killedMidRun << " killed before their end, " << cutLines
            << " lines cut by a kill, "
            << board.sessions.size() << " sessions\n";
}

}  // namespace
}  // namespace fenlimar::testing
