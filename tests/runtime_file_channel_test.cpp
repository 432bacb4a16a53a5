#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <set>
#include <string>
#include <vector>

#include "runtime/file_channel.h"
#include "tests/runtime_raised.h"
#include "tests/test_support.h"

namespace fenlimar::testing {
namespace {

using namespace std::string_literals;
using Lines = std::vector<Text>;

constexpr int kCh = 1;

// Every channel is left closed, whatever the test did.
class RuntimeChannel : public ::testing::Test {
 protected:
  void TearDown() override { DiscardAllChannels(); }

  // The lines ReadTextLine gives for `content`, up to the error 62 that must follow them.
  Lines ReadBack(std::string_view content) {
    const std::string path = dir_.File("in.txt");
    WriteFile(path, content);
    OpenChannel(kCh, path, OpenMode::Input);
    Lines lines;
    for (int i = 0; i < 1000; ++i) {
      Text line;
      const int error = RaisedCode([&] { line = ReadTextLine(kCh); });
      if (error != 0) {
        EXPECT_EQ(error, kInputPastEndOfFile);
        // The end stays the end.
        EXPECT_EQ(RaisedCode([&] { ReadTextLine(kCh); }), kInputPastEndOfFile);
        break;
      }
      lines.push_back(line);
    }
    CloseChannel(kCh);
    return lines;
  }

  void WriteLines(const std::string& path, OpenMode mode, const Lines& lines) {
    OpenChannel(kCh, path, mode);
    for (const Text& t : lines) WriteTextLine(kCh, t);
    CloseChannel(kCh);
  }

  std::set<std::string> Entries() const {
    std::set<std::string> names;
    DIR* d = ::opendir(dir_.path().c_str());
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.insert(n);
    }
    ::closedir(d);
    return names;
  }

  ScratchDir dir_;
};

TEST_F(RuntimeChannel, ReadTextLineLineEnds) {
  struct Case {
    std::string content;
    Lines want;
  };
  const Case cases[] = {
      {"abc\r\n", {"abc"}},
      {"\r\n", {""}},
      {"abc\rdef", {"abc", "def"}},
      {"abc\ndef\r\n", {"abc\ndef"}},
      {"abc", {"abc"}},
      {"", {}},
      {"\x1a", {}},
      {"\x1a" "abc\r\n", {}},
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
      {"abc\x1a" "def\r\n", {"abc"}},
      {"abc\r\x1a\n", {"abc"}},
      {"abc\r\n\x1a\r\n", {"abc"}},
      {"\x80\xff\x7f\r\n", {"\x80\xff\x7f"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadBack(c.content), c.want) << "content: " << ::testing::PrintToString(c.content);
}

TEST_F(RuntimeChannel, ReadTextLineAcrossTheReadBuffer) {
  // The input is read 4 KiB at a time: line ends that straddle a refill behave as any other.
  const Text a4095(4095, 'a');
  const Text b10000(10000, 'b');
  struct Case {
    std::string content;
    Lines want;
  };
  const Case cases[] = {
      {a4095 + "\r\nz", {a4095, "z"}},          // CR last in the buffer, LF first in the next
      {a4095 + "\n\rc\r\n", {a4095 + "\n\rc"}},  // LF, then its CR after the refill
      {a4095 + "\r\x1a", {a4095}},
      {a4095 + "x\x1a" "yz", {a4095 + "x"}},
      {a4095 + "\r" + "q", {a4095, "q"}},
      {b10000 + "\r\n" + b10000, {b10000, b10000}},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadBack(c.content), c.want) << "length " << c.content.size();
}

TEST_F(RuntimeChannel, ReadTextLineUpToTheTextLimit) {
  const Text longest(kMaxTextLength, 'x');
  EXPECT_EQ(ReadBack(longest + "\r\n" + "\0\0"s + longest), (Lines{longest, longest}));
  WriteFile(dir_.File("long.txt"), longest + "y\r\n");
  OpenChannel(kCh, dir_.File("long.txt"), OpenMode::Input);
  EXPECT_EQ(RaisedCode([] { ReadTextLine(kCh); }), kOutOfStringSpace);
}

TEST_F(RuntimeChannel, WriteTextLineWritesEveryByteThenCrLf) {
  const Lines lines{"abc", "", "a\0b\x1a\rc\n"s, "\xff\x80", Text(9000, 'w')};
  WriteLines(dir_.File("out.txt"), OpenMode::Replace, lines);
  std::string want;
  for (const Text& t : lines) want += t + "\r\n";
  EXPECT_EQ(ReadFile(dir_.File("out.txt")), want);
}

TEST_F(RuntimeChannel, WrittenTextReadsBack) {
  Text everyPlainByte;
  for (int b = 1; b < 256; ++b)
    if (b != 0x0D && b != 0x0A && b != 0x1A) everyPlainByte += static_cast<char>(b);
  struct Case {
    Lines written;
    Lines read;
  };
  const Case cases[] = {
      {{"hello", "", everyPlainByte, Text(5000, 'q')}, {"hello", "", everyPlainByte, Text(5000, 'q')}},
      {{"ab\rcd"}, {"ab", "cd"}},      // a CR not after an LF ends the line there
      {{"a\0b\0"s}, {"ab"}},           // NULs come back dropped
      {{"ab\x1a" "cd", "ef"}, {"ab"}},  // a 1Ah ends the file there
      {{"ab\n\rcd"}, {"ab\n\rcd"}},
  };
  for (const Case& c : cases) {
    WriteLines(dir_.File("rt.txt"), OpenMode::Replace, c.written);
    EXPECT_EQ(ReadBack(ReadFile(dir_.File("rt.txt"))), c.read);
  }
}

TEST_F(RuntimeChannel, OutputIsBufferedAndWrittenWhenTheBufferFills) {
  const std::string path = dir_.File("buffered.txt");
  const Text line(98, 'L');  // 100 bytes with its CR LF
  const size_t fit = kChannelBufferSize / 100;  // lines that fill the buffer
  OpenChannel(kCh, path, OpenMode::Append);
  WriteTextLine(kCh, line);
  EXPECT_EQ(ReadFile(path).size(), 0u);
  for (size_t i = 1; i < fit; ++i) WriteTextLine(kCh, line);
  EXPECT_EQ(ReadFile(path).size(), 0u);
  WriteTextLine(kCh, line);  // no room: the lines before it go out, whole
  EXPECT_EQ(ReadFile(path).size(), fit * 100);
  const std::string longer(kChannelBufferSize + 100, 'M');  // longer than the buffer
  WriteTextLine(kCh, longer);
  CloseChannel(kCh);
  std::string want;
  for (size_t i = 0; i < fit + 1; ++i) want += line + "\r\n";
  want += longer + "\r\n";
  EXPECT_EQ(ReadFile(path), want);
  EXPECT_FALSE(ChannelIsOpen(kCh));
}

TEST_F(RuntimeChannel, OpenFailuresOfRealPaths) {
  const std::string missingDir = dir_.File("no-such-dir/FILE");
  WriteFile(dir_.File("plain"), "x");
  ::mkdir(dir_.File("sub").c_str(), 0755);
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
      {dir_.File("plain/FILE"), OpenMode::Input, kPathNotFound},  // a file where a directory should be
      {dir_.File("plain/FILE"), OpenMode::Append, kPathNotFound},
      {dir_.File("missing"), OpenMode::Input, kFileNotFound},
      {dir_.File("missing"), OpenMode::Random, kFileNotFound},  // the log is never created
      {dir_.File("sub"), OpenMode::Input, kPathFileAccessError},
      {dir_.File("sub"), OpenMode::Random, kPathFileAccessError},
      {dir_.File("sub"), OpenMode::Append, kPathFileAccessError},
      {dir_.File("sub"), OpenMode::Replace, kPathFileAccessError},
      {dir_.File(std::string(300, 'n')), OpenMode::Append, kBadFileName},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RaisedCode([&] { OpenChannel(kCh, c.path, c.mode); }), c.want)
        << c.path << " mode " << static_cast<int>(c.mode);
    EXPECT_FALSE(ChannelIsOpen(kCh));
  }
  EXPECT_FALSE(FileExistsAt(dir_.File("missing")));
  EXPECT_EQ(Entries(), (std::set<std::string>{"plain", "sub"}));
}

TEST_F(RuntimeChannel, OpenRefusedByPermissions) {
  if (::geteuid() == 0) GTEST_SKIP() << "running as root: permission bits refuse nothing";
  WriteFile(dir_.File("locked"), "x\r\n");
  ::chmod(dir_.File("locked").c_str(), 0);
  WriteFile(dir_.File("readonly"), "x\r\n");
  ::chmod(dir_.File("readonly").c_str(), 0444);
  ::mkdir(dir_.File("closed").c_str(), 0555);
  struct Case {
    std::string path;
    OpenMode mode;
  };
  const Case cases[] = {
      {dir_.File("locked"), OpenMode::Input},     {dir_.File("locked"), OpenMode::Random},
      {dir_.File("readonly"), OpenMode::Append},  {dir_.File("readonly"), OpenMode::Replace},
      {dir_.File("closed/NEW"), OpenMode::Append}, {dir_.File("closed/NEW"), OpenMode::Replace},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RaisedCode([&] { OpenChannel(kCh, c.path, c.mode); }), kPathFileAccessError) << c.path;
  EXPECT_EQ(ReadFile(dir_.File("readonly")), "x\r\n");
}

TEST_F(RuntimeChannel, DiskFullAtTheClose) {
  OpenChannel(kCh, "/dev/full", OpenMode::Append);
  WriteTextLine(kCh, "lost");
  EXPECT_EQ(RaisedCode([] { CloseChannel(kCh); }), kDiskFull);
  EXPECT_FALSE(ChannelIsOpen(kCh));
}

TEST_F(RuntimeChannel, CloseAllGoesOnAfterAFailure) {
  OpenChannel(1, "/dev/full", OpenMode::Append);
  WriteTextLine(1, "lost");
  OpenChannel(2, dir_.File("LIST"), OpenMode::Append);
  WriteTextLine(2, "kept");
  EXPECT_EQ(RaisedCode([] { CloseAllChannels(); }), kDiskFull);
  EXPECT_FALSE(ChannelIsOpen(1));
  EXPECT_EQ(RaisedCode([] { CloseAllChannels(); }), 0);
  EXPECT_FALSE(ChannelIsOpen(2));
  EXPECT_EQ(ReadFile(dir_.File("LIST")), "kept\r\n");
}

TEST(RuntimeErrorMapping, ReadAndWriteFailures) {
  struct Case {
    int err;
    int want;
  };
  const Case cases[] = {
      {ENOSPC, kDiskFull},          {EDQUOT, kDiskFull},         {EFBIG, kDiskFull},
      {EAGAIN, kPermissionDenied},  {EROFS, kPermissionDenied},  {EACCES, kPathFileAccessError},
      {EPERM, kPathFileAccessError}, {EBADF, kPathFileAccessError}, {EISDIR, kPathFileAccessError},
      {ENOMEDIUM, kDiskNotReady},   {EMEDIUMTYPE, kDiskMediaError}, {ENXIO, kDeviceUnavailable},
      {ENODEV, kDeviceUnavailable}, {EIO, kDeviceIoError},        {EPIPE, kDeviceIoError},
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
      {ENOENT, inDir, 53, 53, 76, 76},  // a create that finds no file cannot find its directory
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

// Limits the size a file of this process may reach, so a write fails part way as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    savedHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lower = saved_;
    lower.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, savedHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*savedHandler_)(int) = nullptr;
};

TEST_F(RuntimeChannel, AppendWritesOverTheTrailingEndMarksOnly) {
  const Text marks600(600, '\x1a');
  struct Case {
    std::string before;  // "-": no file
    Lines lines;
    std::string after;
  };
  const Case cases[] = {
      {"-", {}, ""},
      {"-", {"a"}, "a\r\n"},
      {"", {"a", "b"}, "a\r\nb\r\n"},
      {"old\r\n", {"new"}, "old\r\nnew\r\n"},
      {"old\r\n\x1a", {"new"}, "old\r\nnew\r\n"},
      {"old\r\n" + Text(10, '\x1a'), {"n"}, "old\r\nn\r\n"},  // a run longer than the lines
      {"old\r\n" + marks600, {"n"}, "old\r\nn\r\n"},
      {"\x1a\x1a", {"new"}, "new\r\n"},
      {"old\x1a\r\n", {"new"}, "old\x1a\r\nnew\r\n"},  // a 1Ah inside is data
      {"old\x1amid\x1a", {"new"}, "old\x1amidnew\r\n"},
      {"old", {"new"}, "oldnew\r\n"},
      {"old\r\n\x1a\x1a", {}, "old\r\n\x1a\x1a"},
      {marks600, {}, marks600},
      {"old\r\n\x1a", {Text(5000, 'x'), "y"}, "old\r\n" + Text(5000, 'x') + "\r\ny\r\n"},
  };
  for (const Case& c : cases) {
    const std::string path = dir_.File("FENLIMAR.INF");
    ::unlink(path.c_str());
    if (c.before != "-") WriteFile(path, c.before);
    WriteLines(path, OpenMode::Append, c.lines);
    EXPECT_EQ(ReadFile(path), c.after) << "before: " << ::testing::PrintToString(c.before);
  }
}

TEST_F(RuntimeChannel, AppendWithoutLinesLeavesTheFileUntouched) {
  const std::string path = dir_.File("FENLIMAR.INF");
  WriteFile(path, "old\r\n\x1a\x1a");
  const timespec old[2] = {{946684800, 0}, {946684800, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
  WriteLines(path, OpenMode::Append, {});
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 946684800);
  EXPECT_EQ(ReadFile(path), "old\r\n\x1a\x1a");
}

TEST_F(RuntimeChannel, FailedAppendKeepsWholeLinesAndNothingElseChanges) {
  const std::string path = dir_.File("FENLIMAR.INF");
  const Text line(98, 'L');
  {
    // The first write fails: the file is as it was, its end marks included.
    WriteFile(path, "old\r\n\x1a\x1a");
    FileSizeLimit limit(60);
    OpenChannel(kCh, path, OpenMode::Append);
    WriteTextLine(kCh, line);
    EXPECT_EQ(RaisedCode([] { CloseChannel(kCh); }), kDiskFull);
    EXPECT_FALSE(ChannelIsOpen(kCh));
  }
  EXPECT_EQ(ReadFile(path), "old\r\n\x1a\x1a");
  {
    // A later write fails part way: the lines written before it stay, its part goes.
    WriteFile(path, "old\r\n\x1a");
    const size_t fit = kChannelBufferSize / 100;  // lines of 100 bytes that fill the buffer
    FileSizeLimit limit(static_cast<rlim_t>(5 + fit * 100 + 50));
    OpenChannel(kCh, path, OpenMode::Append);
    for (size_t i = 0; i < fit + 1; ++i) WriteTextLine(kCh, line);
    EXPECT_EQ(RaisedCode([] { CloseChannel(kCh); }), kDiskFull);
  }
  std::string want = "old\r\n";
  for (size_t i = 0; i < kChannelBufferSize / 100; ++i) want += line + "\r\n";
  EXPECT_EQ(ReadFile(path), want);
}

TEST_F(RuntimeChannel, ReplaceSwapsTheWholeFileAtTheClose) {
  const std::string path = dir_.File("FENLIMAR.END");
  WriteLines(path, OpenMode::Replace, {"first"});
  EXPECT_EQ(ReadFile(path), "first\r\n");
  WriteFile(path, "a much longer old marker line\r\n\x1a");
  OpenChannel(kCh, path, OpenMode::Replace);
  WriteTextLine(kCh, "second");
  EXPECT_EQ(ReadFile(path), "a much longer old marker line\r\n\x1a");  // untouched until the close
  CloseChannel(kCh);
  EXPECT_EQ(ReadFile(path), "second\r\n");
  EXPECT_EQ(Entries(), std::set<std::string>{"FENLIMAR.END"});
  // A new file's name taken by a file left behind is passed over, and that file left alone.
  const std::string stale = "FENLIMAR.END." + std::to_string(::getpid()) + "-0.new";
  WriteFile(dir_.File(stale), "stale");
  WriteLines(path, OpenMode::Replace, {"third"});
  EXPECT_EQ(ReadFile(path), "third\r\n");
  EXPECT_EQ(ReadFile(dir_.File(stale)), "stale");
  EXPECT_EQ(Entries(), (std::set<std::string>{"FENLIMAR.END", stale}));
}

TEST_F(RuntimeChannel, FailedReplaceKeepsTheOldFileAndLeavesNoOtherFile) {
  const std::string path = dir_.File("FENLIMAR.END");
  WriteFile(path, "old marker\r\n");
  {
    FileSizeLimit limit(100);
    OpenChannel(kCh, path, OpenMode::Replace);
    WriteTextLine(kCh, Text(500, 'n'));
    EXPECT_EQ(RaisedCode([] { CloseChannel(kCh); }), kDiskFull);
  }
  EXPECT_EQ(ReadFile(path), "old marker\r\n");
  EXPECT_EQ(Entries(), std::set<std::string>{"FENLIMAR.END"});
  // Given up without a close: the same.
  OpenChannel(kCh, path, OpenMode::Replace);
  WriteTextLine(kCh, "never");
  DiscardChannel(kCh);
  EXPECT_EQ(ReadFile(path), "old marker\r\n");
  EXPECT_EQ(Entries(), std::set<std::string>{"FENLIMAR.END"});
}

}  // namespace
}  // namespace fenlimar::testing
