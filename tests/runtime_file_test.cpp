// The run-time file services: the line reader's rules, the opens and the
// error numbers of their failures, and the whole-file replacement.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "runtime/directory.h"
#include "runtime/directory_lock.h"
#include "runtime/file.h"
#include "runtime/replace_file.h"
#include "runtime/text_lines.h"
#include "tests/runtime_raised.h"
#include "tests/test_support.h"

namespace fenlimar::testing {
namespace {

using namespace std::string_literals;
using Lines = std::vector<Text>;

// The lines the line reader gives for `content`, up to the error 62 that must follow them.
Lines ReadBack(std::string_view content) {
  Lines lines;
  for (int i = 0; i < 1000; ++i) {
    TextLine line;
    const int error = RaisedCode([&] { line = FirstTextLine(content, "in.txt"); });
    if (error != 0) {
      EXPECT_EQ(error, kInputPastEndOfFile);
      break;
    }
    EXPECT_GT(line.end, 0u);
    lines.push_back(line.text);
    content.remove_prefix(line.end);
  }
  return lines;
}

std::set<std::string> Entries(const ScratchDir& dir) {
  std::set<std::string> names;
  DIR* d = ::opendir(dir.path().c_str());
  while (dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.insert(n);
  }
  ::closedir(d);
  return names;
}

TEST(RuntimeTextLines, LineEnds) {
  struct Case {
    std::string content;
    Lines want;
  };
  const Text a4095(4095, 'a');
  const Text b10000(10000, 'b');
  const Case cases[] = {
      {"abc\r\n", {"abc"}},
      {"\r\n", {""}},
      {"abc\rdef", {"abc", "def"}},
      {"abc\ndef\r\n", {"abc\ndef"}},
      {"abc", {"abc"}},
      {"", {}},
      {"\x1a", {}},
      {"\x1a"
       "abc\r\n",
       {}},
      {"abc\r\n\r\n", {"abc", ""}},
      {"\r\r\n", {"", ""}},
      {"abc\r", {"abc"}},
      {"abc\r\n\n", {"abc", "\n"}},
      // LF CR inside a line: the CR after an LF belongs to the line.
      {"abc\n\rdef\r\n", {"abc\n\rdef"}},
      {"a\n\n\rb\r\n", {"a\n\n\rb"}},
      {"a\n\r\rb", {"a\n\r", "b"}},
      // NULs are dropped; a line of NULs alone is an empty line.
      {"a\0b\r\n"s, {"ab"}},
      {"\0\0\r\n"s, {""}},
      {"\0"s, {""}},
      // 1Ah ends the file wherever it stands, and is never passed.
      {"abc\x1a"
       "def\r\n",
       {"abc"}},
      {"abc\r\x1a\n", {"abc"}},
      {"abc\r\n\x1a\r\n", {"abc"}},
      {"\x80\xff\x7f\r\n", {"\x80\xff\x7f"}},
      // Long lines, and line ends where a reader with a 4 KiB buffer would refill.
      {a4095 + "\r\nz", {a4095, "z"}},
      {a4095 + "\n\rc\r\n", {a4095 + "\n\rc"}},
      {a4095 + "\r\x1a", {a4095}},
      {a4095 + "x\x1a"
               "yz",
       {a4095 + "x"}},
      {b10000 + "\r\n" + b10000, {b10000, b10000}},
      // What a writer of the line and CR LF puts down reads back so, but for these bytes.
      {"ab\rcd\r\n", {"ab", "cd"}},
      {"ab\x1a"
       "cd\r\nef\r\n",
       {"ab"}},
      {"ab\n\rcd\r\n", {"ab\n\rcd"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReadBack(c.content), c.want) << "content: " << ::testing::PrintToString(c.content);
}

TEST(RuntimeTextLines, UpToTheTextLimit) {
  const Text longest(kMaxTextLength, 'x');
  EXPECT_EQ(ReadBack(longest + "\r\n" + "\0\0"s + longest.substr(2)), (Lines{longest, longest.substr(2)}));
  EXPECT_EQ(RaisedCode([&] { FirstTextLine(longest + "y\r\n", "long.txt"); }), kOutOfStringSpace);
  // The NULs the reader drops count too: a file of nothing else ends at the limit.
  EXPECT_EQ(RaisedCode([] { FirstTextLine(std::string(kMaxTextLength + 1, '\0'), "nul.txt"); }), kOutOfStringSpace);
}

TEST(RuntimeFile, OpenFailuresOfRealPaths) {
  ScratchDir dir;
  const std::string missingDir = dir.File("no-such-dir/FILE");
  WriteFile(dir.File("plain"), "x");
  ::mkdir(dir.File("sub").c_str(), 0755);
  struct Case {
    std::string path;
    OpenMode mode;
    int want;
  };
  const Case cases[] = {
      {missingDir, OpenMode::Input, kPathNotFound},
      {missingDir, OpenMode::Random, kPathNotFound},
      {missingDir, OpenMode::Append, kPathNotFound},
      {missingDir, OpenMode::Replace, kPathNotFound},
      {dir.File("plain/FILE"), OpenMode::Input, kPathNotFound},  // a file where a directory should be
      {dir.File("plain/FILE"), OpenMode::Append, kPathNotFound},
      {dir.File("missing"), OpenMode::Input, kFileNotFound},
      {dir.File("missing"), OpenMode::Random, kFileNotFound},  // the log is never created
      {dir.File("sub"), OpenMode::Input, kPathFileAccessError},
      {dir.File("sub"), OpenMode::Random, kPathFileAccessError},
      {dir.File("sub"), OpenMode::Append, kPathFileAccessError},
      {dir.File(std::string(300, 'n')), OpenMode::Append, kBadFileName},
      // Nothing but the log may be other than a plain file, and nothing waits for a FIFO's writer.
      {dir.File("fifo"), OpenMode::Input, kPathFileAccessError},
      {dir.File("fifo"), OpenMode::Random, kPathFileAccessError},
      {dir.File("fifo"), OpenMode::Append, kPathFileAccessError},
      {"/dev/zero", OpenMode::Input, kPathFileAccessError},
      {"/dev/null", OpenMode::Append, kPathFileAccessError},
  };
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0644), 0);
  for (const Case& c : cases)
    EXPECT_EQ(RaisedCode([&] { OpenFile(c.path, c.mode); }), c.want) << c.path << " mode " << static_cast<int>(c.mode);
  EXPECT_FALSE(FileExistsAt(dir.File("missing")));
  EXPECT_EQ(Entries(dir), (std::set<std::string>{"fifo", "plain", "sub"}));
  // A device reads by position as the log: /dev/null is an empty log.
  EXPECT_EQ(FileSize(OpenFile("/dev/null", OpenMode::Random)), 0);
}

TEST(RuntimeFile, OpenRefusedByPermissions) {
  if (::geteuid() == 0) GTEST_SKIP() << "running as root: permission bits refuse nothing";
  ScratchDir dir;
  WriteFile(dir.File("locked"), "x\r\n");
  ::chmod(dir.File("locked").c_str(), 0);
  WriteFile(dir.File("readonly"), "x\r\n");
  ::chmod(dir.File("readonly").c_str(), 0444);
  WriteFile(dir.File("writeonly"), "x\r\n");
  ::chmod(dir.File("writeonly").c_str(), 0200);
  ::mkdir(dir.File("closed").c_str(), 0555);
  struct Case {
    std::string path;
    OpenMode mode;
  };
  const Case cases[] = {
      {dir.File("locked"), OpenMode::Input},       {dir.File("locked"), OpenMode::Random},
      {dir.File("writeonly"), OpenMode::Input},    {dir.File("writeonly"), OpenMode::Append},
      {dir.File("readonly"), OpenMode::Append},    {dir.File("closed/NEW"), OpenMode::Append},
      {dir.File("closed/NEW"), OpenMode::Replace},
  };
  for (const Case& c : cases) EXPECT_EQ(RaisedCode([&] { OpenFile(c.path, c.mode); }), kPathFileAccessError) << c.path;
  EXPECT_EQ(ReadFile(dir.File("readonly")), "x\r\n");
}

TEST(RuntimeErrorMapping, ReadAndWriteFailures) {
  struct Case {
    int err;
    int want;
  };
  const Case cases[] = {
      {ENOSPC, kDiskFull},
      {EDQUOT, kDiskFull},
      {EFBIG, kDiskFull},
      {EAGAIN, kPermissionDenied},
      {EROFS, kPermissionDenied},
      {EACCES, kPathFileAccessError},
      {EPERM, kPathFileAccessError},
      {EBADF, kPathFileAccessError},
      {EISDIR, kPathFileAccessError},
      {ENOMEDIUM, kDiskNotReady},
      {EMEDIUMTYPE, kDiskMediaError},
      {ENXIO, kDeviceUnavailable},
      {ENODEV, kDeviceUnavailable},
      {EIO, kDeviceIoError},
      {EPIPE, kDeviceIoError},
  };
  for (const Case& c : cases) EXPECT_EQ(IoErrorNumber(c.err), c.want) << "errno " << c.err;
}

TEST(RuntimeErrorMapping, OpenFailuresByMode) {
  ScratchDir dir;
  const std::string inDir = dir.File("F");
  const std::string noDir = dir.File("gone/F");
  struct Case {
    int err;
    std::string path;
    int input, random, append, replace;
  };
  const Case cases[] = {
      {ENOENT, noDir, 76, 76, 76, 76},
      {ENOENT, inDir, 53, 53, 76, 76},  // a create that finds no file cannot find its
                                        // directory
      {ENOTDIR, inDir, 76, 76, 76, 76},
      {EAGAIN, inDir, 70, 70, 70, 70},
      {ETXTBSY, inDir, 70, 70, 70, 70},
      {EACCES, inDir, 75, 75, 75, 75},
      {EPERM, inDir, 75, 75, 75, 75},
      {EISDIR, inDir, 75, 75, 75, 75},
      {EROFS, inDir, 75, 75, 75, 75},
      {ENOSPC, inDir, 53, 75, 67, 67},  // directory full: only a create can meet it
      {EDQUOT, inDir, 53, 75, 67, 67},
      {EMFILE, inDir, 53, 75, 75, 67},
      {ENFILE, inDir, 53, 75, 75, 67},
      {ENOMEM, inDir, 53, 75, 75, 67},
      {ENAMETOOLONG, inDir, 64, 64, 64, 64},
      {EIO, inDir, 57, 57, 57, 57},
      {ENXIO, inDir, 68, 68, 68, 68},
      {ENOMEDIUM, inDir, 71, 71, 71, 71},
      {EMEDIUMTYPE, inDir, 72, 72, 72, 72},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OpenErrorNumber(c.err, OpenMode::Input, c.path), c.input) << "errno " << c.err;
    EXPECT_EQ(OpenErrorNumber(c.err, OpenMode::Random, c.path), c.random) << "errno " << c.err;
    EXPECT_EQ(OpenErrorNumber(c.err, OpenMode::Append, c.path), c.append) << "errno " << c.err;
    EXPECT_EQ(OpenErrorNumber(c.err, OpenMode::Replace, c.path), c.replace) << "errno " << c.err;
  }
}

TEST(RuntimeReplace, SwapsTheWholeFileAtTheWrite) {
  ScratchDir dir;
  const std::string path = dir.File("FENLIMAR.END");
  const Directory board(dir.path());
  {
    FileReplacement first;
    first.Prepare(board, "FENLIMAR.END");
    EXPECT_FALSE(first.InPlace());
    EXPECT_EQ(first.Write("first\r\n"), 0);
  }
  EXPECT_EQ(ReadFile(path), "first\r\n");
  WriteFile(path, "a much longer old marker line\r\n\x1a");
  {
    FileReplacement second;
    second.Prepare(board, "FENLIMAR.END");
    EXPECT_EQ(ReadFile(path), "a much longer old marker line\r\n\x1a");  // untouched until the write
    EXPECT_EQ(Entries(dir).size(), 2u);                                  // the new file beside it
    EXPECT_EQ(second.Write("second\r\n"), 0);
  }
  EXPECT_EQ(ReadFile(path), "second\r\n");
  EXPECT_EQ(Entries(dir), std::set<std::string>{"FENLIMAR.END"});
  // New files that killed runs left behind go; names that only look alike stay.
  const std::string stale[] = {"FENLIMAR.END." + std::to_string(::getpid()) + "-0.new", "FENLIMAR.END.1-3f2a0b9c.new",
                               "fenlimar.end.77-0.new"};
  const std::string alike[] = {"FENLIMAR.END.new", "FENLIMAR.END.x.new.bak", "FENLIMAR.END.a b.new",
                               "XFENLIMAR.END.1.new"};
  for (const auto& name : stale) WriteFile(dir.File(name), "stale");
  for (const auto& name : alike) WriteFile(dir.File(name), "other");
  {
    FileReplacement third;
    third.Prepare(board, "FENLIMAR.END");
    EXPECT_EQ(third.Write("third\r\n"), 0);
  }
  EXPECT_EQ(ReadFile(path), "third\r\n");
  std::set<std::string> want{"FENLIMAR.END"};
  want.insert(std::begin(alike), std::end(alike));
  EXPECT_EQ(Entries(dir), want);
}

TEST(RuntimeReplace, FailedWriteKeepsTheOldFileAndLeavesNoOtherFile) {
  ScratchDir dir;
  const std::string path = dir.File("FENLIMAR.END");
  const Directory board(dir.path());
  WriteFile(path, "old marker\r\n");
  {
    FileSizeLimit limit(100);
    FileReplacement r;
    r.Prepare(board, "FENLIMAR.END");
    EXPECT_EQ(RaisedCode([&] { static_cast<void>(r.Write(Text(500, 'n'))); }), kDiskFull);
  }
  EXPECT_EQ(ReadFile(path), "old marker\r\n");
  EXPECT_EQ(Entries(dir), std::set<std::string>{"FENLIMAR.END"});
  // Made ready and given up without a write: the same.
  {
    FileReplacement r;
    r.Prepare(board, "FENLIMAR.END");
  }
  EXPECT_EQ(ReadFile(path), "old marker\r\n");
  EXPECT_EQ(Entries(dir), std::set<std::string>{"FENLIMAR.END"});
}

// A directory is held by its descriptor: a replacement made ready in it, and its lock, stay
// with it when its path is renamed meanwhile, and nothing reaches the directory that now has
// the old path.
TEST(RuntimeDirectory, FilesAndLockFollowTheDirectoryNotItsPath) {
  ScratchDir dir;
  const std::string was = dir.File("board");
  const std::string moved = dir.File("moved");
  ASSERT_EQ(::mkdir(was.c_str(), 0755), 0);
  const Directory board(was);
  FileReplacement marker;
  marker.Prepare(board, "FENLIMAR.END");
  DirectoryLock lock;
  lock.Take(board);
  ASSERT_EQ(::rename(was.c_str(), moved.c_str()), 0);
  ASSERT_EQ(::mkdir(was.c_str(), 0755), 0);
  EXPECT_EQ(marker.Write("marker\r\n"), 0);
  EXPECT_EQ(ReadFile(moved + "/FENLIMAR.END"), "marker\r\n");
  EXPECT_FALSE(FileExistsAt(was + "/FENLIMAR.END"));
  // A second hold on the moved directory is refused at once; the new one at the old path is free.
  const Directory again(moved);
  DirectoryLock second;
  EXPECT_EQ(RaisedCode([&] { second.Take(again); }), kPermissionDenied);
  const Directory fresh(was);
  DirectoryLock third;
  EXPECT_EQ(RaisedCode([&] { third.Take(fresh); }), 0);
}

// The lock goes with the object that took it, so the next run in the process can take it.
TEST(RuntimeDirectory, ALockThatGoesLetsTheDirectoryGo) {
  ScratchDir dir;
  const Directory first(dir.path());
  const Directory second(dir.path());
  {
    DirectoryLock held;
    held.Take(first);
    DirectoryLock refused;
    EXPECT_EQ(RaisedCode([&] { refused.Take(second); }), kPermissionDenied);
  }
  DirectoryLock next;
  EXPECT_EQ(RaisedCode([&] { next.Take(second); }), 0);
}

}  // namespace
}  // namespace fenlimar::testing
