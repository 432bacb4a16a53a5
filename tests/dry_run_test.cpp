// --dry-run: the lines the next run would add, on standard output, and where it would
// resume, on standard error; the board's directory left byte for byte and inode for inode.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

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
    return a.content == b.content && a.inode == b.inode && a.mode == b.mode && a.modified.tv_sec == b.modified.tv_sec &&
           a.modified.tv_nsec == b.modified.tv_nsec;
  }
};

std::map<std::string, Entry> Snapshot(const std::string& dir) {
  std::map<std::string, Entry> all;
  for (const auto& e : fs::directory_iterator(dir)) {
    struct stat st {};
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
      for (const auto& e : fs::directory_iterator(b.dir.path()))
        fs::copy_file(e.path(), copy.File(e.path().filename().string()));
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

// A board after a run on the sample, with one more session in its log since: the dry run
// would add one line. With `firstRun` false the board holds the log alone.
void MakeSmallBoard(const std::string& dir, bool firstRun) {
  WriteFile(dir + "/CALLERS", SampleLog());
  if (firstRun) {
    ASSERT_EQ(RunChild({.dir = dir, .args = {"CALLERS"}}).status, 0);
  }
  WriteFile(dir + "/CALLERS", SampleLog() + Session("ZED", "NEW.ZIP"));
}

// The lock another run holds on a file, for as long as the object lives.
struct HeldLock {
  explicit HeldLock(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << path;
  }
  ~HeldLock() { ::close(fd); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  int fd;
};

// What the dry run must see in `dir`: `warning` (empty: none) and then its summary, the status
// that tells them apart, the directory as it was; and where a warning is given, the real run
// in the same conditions does stop (`realRunStops`: it does so at once).
void ExpectDryRunWarns(const Child& dry, const std::string& warning, bool realRunStops) {
  const auto before = Snapshot(dry.dir);
  const RunResult r = RunChild(dry);
  EXPECT_EQ(r.status, warning.empty() ? 0 : 3) << r.err;
  EXPECT_TRUE(Snapshot(dry.dir) == before) << "the dry run changed the board";
  // The warning, then the summary, one line each.
  ASSERT_TRUE(r.err.starts_with(warning)) << r.err;
  EXPECT_TRUE(r.err.substr(warning.size()).starts_with("fenlimar: CALLERS: dry run: a run now would ")) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), warning.empty() ? 1 : 2) << r.err;
  if (warning.empty() || !realRunStops) return;
  Child real = dry;
  real.args = {"CALLERS"};
  EXPECT_EQ(RunChild(real).status, 1) << "the real run went through";
}

// Each thing that would stop a real run, once: the dry run names it on standard error and
// exits 3. Root may write anything, so the permission cases run as nobody (as the user
// itself when the tests are not root: its own files are made unwritable to it).
TEST(DryRun, WarnsOfWhatWouldStopARun) {
  const int unprivileged = ::geteuid() == 0 ? 65534 : -1;
  enum class Setup {
    Nothing,
    DirectoryNotWritable,
    LinkedListNotMakeable,
    MarkerNotWritable,
    ListNotWritable,
    DirectoryLocked,
    ListLocked,
    SizeLimit,
  };
  const struct {
    Setup setup;
    std::string warning;  // after "fenlimar: "; DIR stands for the board's directory
    bool realRunStops = true;
  } cases[] = {
      {Setup::Nothing, ""},
      {Setup::DirectoryNotWritable,
       "DIR: Permission denied (FENLIMAR.END and FENLIMAR.INF cannot be made here); "
       "a run now would stop before listing anything, changing nothing"},
      // The list is a link to one the nodes of the board share, not made yet, in a directory
      // this user may not add to; the marker is made here.
      {Setup::LinkedListNotMakeable,
       "DIR/uploads: Permission denied (FENLIMAR.INF cannot be made here); "
       "a run now would stop before listing anything, changing nothing"},
      {Setup::MarkerNotWritable,
       "FENLIMAR.END: Permission denied; a run now would stop before listing anything, changing nothing"},
      {Setup::ListNotWritable,
       "FENLIMAR.INF: Permission denied; a run now would stop before listing anything, changing nothing"},
      {Setup::DirectoryLocked,
       "DIR: another run of fenlimar is using this directory; a run now would stop at once, changing nothing"},
      // The real run waits a minute for the list before it stops: not waited for here.
      {Setup::ListLocked,
       "FENLIMAR.INF: another run holds its lock; a run now would wait up to a minute for it, and stop "
       "before listing anything if it is not let go by then",
       false},
      {Setup::SizeLimit,
       "FENLIMAR.INF: File too large (the file size limit is LIMIT bytes, the list would grow to GROWN); "
       "a run now would list the uploads and stop at its commit, adding nothing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.warning);
    ScratchDir dir;
    ::chmod(dir.path().c_str(), 0777);
    MakeSmallBoard(dir.path(), c.setup != Setup::DirectoryNotWritable && c.setup != Setup::LinkedListNotMakeable);
    if (::testing::Test::HasFatalFailure()) return;
    Child dry{.dir = dir.path(), .args = {"-n", "CALLERS"}};
    std::unique_ptr<HeldLock> held;
    std::string warning = c.warning;
    const auto put = [&](std::string_view name, const std::string& value) {
      if (const auto at = warning.find(name); at != std::string::npos) warning.replace(at, name.size(), value);
    };
    put("DIR", fs::canonical(dir.path()).string());
    switch (c.setup) {
      case Setup::Nothing: break;
      case Setup::DirectoryNotWritable:
        ::chmod(dir.path().c_str(), 0555);
        dry.uid = unprivileged;
        break;
      case Setup::LinkedListNotMakeable:
        ASSERT_EQ(::mkdir(dir.File("uploads").c_str(), 0555), 0);
        ASSERT_EQ(::symlink("uploads/FENLIMAR.INF", dir.File("FENLIMAR.INF").c_str()), 0);
        dry.uid = unprivileged;
        break;
      case Setup::MarkerNotWritable:
      case Setup::ListNotWritable:
        ::chmod(dir.File("FENLIMAR.END").c_str(), c.setup == Setup::MarkerNotWritable ? 0444 : 0666);
        ::chmod(dir.File("FENLIMAR.INF").c_str(), c.setup == Setup::ListNotWritable ? 0444 : 0666);
        dry.uid = unprivileged;
        break;
      case Setup::DirectoryLocked: held = std::make_unique<HeldLock>(dir.path()); break;
      case Setup::ListLocked: held = std::make_unique<HeldLock>(dir.File("FENLIMAR.INF")); break;
      case Setup::SizeLimit: {
        // Room for the list as it is and for what the dry run prints, not for one more line.
        const auto size = static_cast<rlim_t>(fs::file_size(dir.File("FENLIMAR.INF")));
        dry.limits = {{RLIMIT_FSIZE, size + 1}};
        put("LIMIT", std::to_string(size + 1));
        put("GROWN", std::to_string(size + Line("NEW.ZIP", "ZED").size()));
        break;
      }
    }
    ExpectDryRunWarns(dry, warning.empty() ? "" : "fenlimar: " + warning + "\n", c.realRunStops);
    ::chmod(dir.path().c_str(), 0700);
    ::chmod(dir.File("uploads").c_str(), 0700);
  }
}

// A file system too full for the commit: a small one of the test's own, in a mount
// namespace of its own so that the machine's mounts are left alone.
TEST(DryRun, WarnsOfNoRoomForTheCommit) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no mount namespace of the test's own here: " << std::strerror(errno);
  ScratchDir dir;
  const std::string board = dir.File("board");
  ASSERT_EQ(::mkdir(board.c_str(), 0755), 0);
  ASSERT_EQ(::mount("fenlimar-test", board.c_str(), "tmpfs", 0, "size=256k"), 0) << std::strerror(errno);
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{board};
  MakeSmallBoard(board, true);
  if (::testing::Test::HasFatalFailure()) return;
  // The rest of the file system taken up.
  {
    const int fd = ::open((board + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }
  const auto before = Snapshot(board);
  const RunResult r = RunChild({.dir = board, .args = {"--dry-run", "CALLERS"}});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(Snapshot(board) == before);
  EXPECT_TRUE(r.err.starts_with("fenlimar: FENLIMAR.INF: No space left on device (")) << r.err;
  EXPECT_NE(
      r.err.find(
          "); a run now would list the uploads and stop at its commit, adding nothing\nfenlimar: CALLERS: dry run: "),
      std::string::npos)
      << r.err;
  EXPECT_EQ(RunChild({.dir = board, .args = {"CALLERS"}}).status, 1) << "the real run went through";
}

}  // namespace
}  // namespace fenlimar::testing::faults
