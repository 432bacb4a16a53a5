#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "runtime/text.h"
#include "tests/test_support.h"

namespace fenlimar::testing {
namespace {

// The scan as plainly as it can be put, one record at a time with the text
// operations, for the fast scan to be held against. `resume` from 1.
struct Expected {
  std::string list;
  std::string marker;  // FENLIMAR.END after the run: the last closed session's start, "" when none
  bool closed = true;  // every session found its closing record
};

// `skip`: the session that starts at `resume` was listed before.
Expected PlainScan(const std::string& log, size_t resume, bool skip = false) {
  Expected e;
  const size_t count = log.size() / 64;
  auto record = [&](size_t r) { return std::string_view(log).substr((r - 1) * 64, 64); };
  size_t next = resume;
  for (;;) {
    size_t first = 0;
    std::string name;
    for (size_t r = next; r <= count && first == 0; ++r) {
      if (const int p = FindText(record(r), "from"); p > 0) {
        if (!(skip && r == resume)) name = Substring(record(r), 6, p - 7);
        first = r;
      }
    }
    if (first == 0) return e;
    size_t closing = 0;
    std::string stamp;
    for (size_t r = first; r <= count && closing == 0; ++r) {
      if (const int q = FindText(record(r), "on at"); q > 0) {
        stamp = Substring(record(r), q + 6, 18);
        closing = r;
      }
    }
    if (closing == 0) {
      e.closed = false;
      return e;
    }
    next = closing + 1;
    if (skip && first == resume) continue;
    e.marker = MarkerFile(record(first), static_cast<long long>(first));
    for (size_t r = first; r <= closing; ++r) {
      if (const int u = FindText(record(r), ">> uploaded <<"); u > 0) {
        Text field = Blanks(12);
        Overlay(field, 1, Substring(record(r), 6, u - 7));
        e.list += field + "  " + stamp + "  " + name + "\r\n";
      }
    }
  }
}

std::string Generate(const ScratchDir& dir, int records, int seed, const std::string& flags) {
  const std::string path = dir.File("CALLERS.LOG");
  const std::string cmd = std::string(FENLIMAR_GENERATOR) + " --records " + std::to_string(records) + " --seed " +
                          std::to_string(seed) + " " + flags + " " + path;
  if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
  return path;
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
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const std::string path = Generate(dir, c.records, c.seed, c.flags);
    const std::string log = ReadFile(path);
    const Expected want = PlainScan(log, 1);
    const RunResult r = RunInProcess(dir.path(), {path});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ReadFile(dir.File("FENLIMAR.INF")) == want.list) << c.records << " " << c.flags;
    EXPECT_TRUE(r.out == want.list) << "stdout, " << c.records << " " << c.flags;
    EXPECT_EQ(ReadFile(dir.File("FENLIMAR.END")), want.marker);
  }
}

// Resuming at a session start deep in the log (a marker of one line, as older runs
// wrote it): the search finds it, the scan lists the sessions after it.
TEST(SessionScan, ResumesAtTheMarkedSessionDeepInTheLog) {
  ScratchDir dir;
  const std::string path = Generate(dir, 50000, 4, "");
  const std::string log = ReadFile(path);
  size_t resume = 0;
  for (size_t r = 30000; r <= log.size() / 64 && resume == 0; ++r)
    if (FindText(std::string_view(log).substr((r - 1) * 64, 64), "from") > 0) resume = r;
  ASSERT_GT(resume, 0u);
  const std::string marker = log.substr((resume - 1) * 64, 64);
  ASSERT_EQ(log.find(marker), (resume - 1) * 64) << "the marked record must be the first of its kind";
  WriteFile(dir.File("FENLIMAR.END"), marker + "\r\n");
  const Expected want = PlainScan(log, resume, true);
  const RunResult r = RunInProcess(dir.path(), {path});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(want.list.empty());
  EXPECT_TRUE(ReadFile(dir.File("FENLIMAR.INF")) == want.list);
  EXPECT_EQ(ReadFile(dir.File("FENLIMAR.END")), want.marker);
}

}  // namespace
}  // namespace fenlimar::testing
