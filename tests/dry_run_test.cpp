// --dry-run: the lines the next run would add, on standard output, and where it would
// resume, on standard error; the board's directory left byte for byte and inode for inode.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "tests/fault_support.h"

namespace fenlimar::testing::faults {
namespace {

namespace fs = std::filesystem;

// Everything about a directory's entries that a run could change.
struct Entry {
  std::string content;
  ino_t inode = 0;
  mode_t mode = 0;
  timespec modified{};
  friend bool operator==(const Entry& a, const Entry& b) {
    return a.content == b.content && a.inode == b.inode && a.mode == b.mode &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
  }
};

std::map<std::string, Entry> Snapshot(const std::string& dir) {
  std::map<std::string, Entry> all;
  for (const auto& e : fs::directory_iterator(dir)) {
    struct stat st{};
    ::lstat(e.path().c_str(), &st);
    all[e.path().filename().string()] = {ReadFile(e.path().string()), st.st_ino, st.st_mode, st.st_mtim};
  }
  return all;
}

// A board after an earlier run on the first part of its log, the log grown since; with
// `unfinished`, a run after that was ended after some of its lines went into the list, before
// its commit.
struct Board {
  ScratchDir dir;
  std::string log;
};

void MakeBoard(Board& b, bool unfinished) {
  b.log = b.dir.File("CALLERS");
  const std::string whole = GenerateLog(b.dir.File("whole.log"), "--records 60000 --seed 8 --open-end");
  fs::remove(b.dir.File("whole.log"));
  WriteFile(b.log, whole.substr(0, 20000 * 64));
  ASSERT_EQ(RunInProcess(b.dir.path(), {b.log}).status, 0);
  WriteFile(b.log, whole.substr(0, 40000 * 64));
  if (unfinished) {
    // The first call that finds the list grown ends the run there, its write half done.
    const size_t committed = ReadFile(b.dir.File("FENLIMAR.INF")).size();
    for (long long at = 1;; ++at) {
      ASSERT_LT(at, 100);
      ScratchDir copy;
      for (const auto& e : fs::directory_iterator(b.dir.path())) fs::copy_file(e.path(), copy.File(e.path().filename().string()));
      Crash crash{.at = at, .half = true};
      ASSERT_EQ(RunChild({.dir = copy.path(), .args = {b.log}, .crash = &crash}).status, 137);
      if (ReadFile(copy.File("FENLIMAR.INF")).size() <= committed) continue;
      ASSERT_EQ(RunChild({.dir = b.dir.path(), .args = {b.log}, .crash = &crash}).status, 137);
      break;
    }
  }
  WriteFile(b.log, whole);
}

TEST(DryRun, PrintsWhatTheNextRunAddsAndChangesNothing) {
  for (const bool unfinished : {false, true}) {
    Board b;
    MakeBoard(b, unfinished);
    if (::testing::Test::HasFatalFailure()) return;
    const auto before = Snapshot(b.dir.path());
    const RunResult dry = RunChild({.dir = b.dir.path(), .args = {"--dry-run", b.log}});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_TRUE(Snapshot(b.dir.path()) == before) << "unfinished " << unfinished;
    EXPECT_TRUE(dry.err.starts_with("fenlimar: " + b.log + ": dry run: a run now would ")) << dry.err;
    EXPECT_NE(dry.err.find(" (the marker's number) and add "), std::string::npos) << dry.err;
    EXPECT_NE(dry.err.find(" is still open; nothing was changed\n"), std::string::npos) << dry.err;
    EXPECT_EQ(dry.err.find('\n'), dry.err.size() - 1);
    EXPECT_EQ(unfinished, dry.err.find("take back the lines of this board's unfinished commit, ") != std::string::npos)
        << dry.err;

    // What a real run then adds to the list is what the dry run printed.
    const std::string listBefore = ReadFile(b.dir.File("FENLIMAR.INF"));
    const RunResult real = RunChild({.dir = b.dir.path(), .args = {b.log}});
    ASSERT_EQ(real.status, 0);
    const std::string listAfter = ReadFile(b.dir.File("FENLIMAR.INF"));
    const size_t kept = unfinished ? listAfter.size() - dry.out.size() : listBefore.size();
    EXPECT_TRUE(listAfter.substr(kept) == dry.out) << dry.out.size() << " bytes printed";
    EXPECT_TRUE(listAfter.starts_with(listBefore.substr(0, kept)));
    EXPECT_TRUE(real.out == dry.out);
  }
}

TEST(DryRun, DrawsNothingAtATerminal) {
  Board b;
  MakeBoard(b, false);
  const auto before = Snapshot(b.dir.path());
  PtyChild p;
  StartOnPty(p, {.dir = b.dir.path(), .args = {"-n", b.log}});
  EXPECT_EQ(p.Finish(), 0);
  EXPECT_EQ(p.seen.find('\x1b'), std::string::npos) << "something was drawn";
  EXPECT_NE(p.seen.find("dry run: a run now would resume at record"), std::string::npos);
  EXPECT_TRUE(Snapshot(b.dir.path()) == before);
}

}  // namespace
}  // namespace fenlimar::testing::faults
