// A thousand runs in a row on a callers log that grows between them the way
// the board writes it: sessions with and without uploads, callers still
// online at the end. The upload list must hold each closed session's lines
// once for every run that scanned it (the marker session once more per run
// that resumes at it), in order, and nothing else.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>

#include "tests/test_support.h"

namespace fenlimar::testing {
namespace {

constexpr int kRuns = 1000;

struct Session {
  std::string start;                 ///< its session-start record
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
  Session s{Record(buf), {}, {}, false};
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
      sessions.push_back(MakeSession(static_cast<int>(sessions.size()), rng));
      Write(sessions.back().start);
      Continue(sessions.back(), -1);
    }
    if (rng() % 6 == 0) Write(std::string(64, '\0'));  // what the board leaves after a closed session
    if (rng() % 3 == 0) {
      sessions.push_back(MakeSession(static_cast<int>(sessions.size()), rng));
      Write(sessions.back().start);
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
  int resumeAt = -1;  // the session the marker names; -1: none yet, scan from record 1
  int resumedRuns = 0;
  int openEndRuns = 0;  // runs that ended at a session still open
  const auto began = std::chrono::steady_clock::now();
  for (int run = 1; run <= kRuns; ++run) {
    board.Grow();
    // The resume rule over the sessions: from the marker session (or the
    // first) through the last closed one; a session still open ends the run
    // and becomes the marker, else the last session start does.
    const auto& sessions = board.sessions;
    std::string expectedOut;
    const size_t from = resumeAt < 0 ? 0 : static_cast<size_t>(resumeAt);
    if (resumeAt >= 0) ++resumedRuns;
    for (size_t i = from; i < sessions.size() && sessions[i].closed; ++i)
      for (const auto& line : sessions[i].lines) expectedOut += line;
    if (!sessions.empty()) resumeAt = static_cast<int>(sessions.size()) - 1;
    if (!sessions.empty() && !sessions.back().closed) ++openEndRuns;

    const RunResult r = RunInProcess(dir.path(), {board.logPath});
    ASSERT_EQ(r.status, 0) << "run " << run << ": " << r.out;
    ASSERT_EQ(r.out, expectedOut) << "run " << run;
    expectedList += expectedOut;
    ASSERT_EQ(ReadFile(dir.File("FENLIMAR.INF")), expectedList) << "run " << run;
    const std::string marker = sessions.empty() ? "" : sessions.back().start;
    ASSERT_EQ(ReadFile(dir.File("FENLIMAR.END")), marker + "\r\n") << "run " << run;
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
