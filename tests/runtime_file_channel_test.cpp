#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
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
  EXPECT_EQ(ReadBack(longest + "\r\n" + "\0\0"s + longest.substr(2)), (Lines{longest, longest.substr(2)}));
  WriteFile(dir_.File("long.txt"), longest + "y\r\n");
  OpenChannel(kCh, dir_.File("long.txt"), OpenMode::Input);
  EXPECT_EQ(RaisedCode([] { ReadTextLine(kCh); }), kOutOfStringSpace);
  CloseChannel(kCh);
  // The NULs the reader drops count too: a file of nothing else ends at the limit.
  WriteFile(dir_.File("nul.txt"), std::string(kMaxTextLength + 1, '\0'));
  OpenChannel(kCh, dir_.File("nul.txt"), OpenMode::Input);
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
  const Text built(98, 'B');  // the first line, built in place
  OpenChannel(kCh, path, OpenMode::Append);
  char* at = TextLineRoom(kCh, built.size());
  ASSERT_NE(at, nullptr);
  std::memcpy(at, built.data(), built.size());
  CommitTextLine(kCh, built.size());
  EXPECT_EQ(ReadFile(path).size(), 0u);
  for (size_t i = 1; i < fit; ++i) WriteTextLine(kCh, line);
  EXPECT_EQ(TextLineRoom(kCh, line.size()), nullptr);  // no room, and nothing written out for it
  EXPECT_EQ(ReadFile(path).size(), 0u);
  WriteTextLine(kCh, line);  // no room: the lines before it go out, whole
  EXPECT_EQ(ReadFile(path).size(), fit * 100);
  const std::string longer(kChannelBufferSize + 100, 'M');  // longer than the buffer
  WriteTextLine(kCh, longer);
  CloseChannel(kCh);
  std::string want = built + "\r\n";
  for (size_t i = 1; i < fit + 1; ++i) want += line + "\r\n";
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
      // Nothing but the log may be other than a plain file, and nothing waits for a FIFO's writer.
      {dir_.File("fifo"), OpenMode::Input, kPathFileAccessError},
      {dir_.File("fifo"), OpenMode::Random, kPathFileAccessError},
      {dir_.File("fifo"), OpenMode::Append, kPathFileAccessError},
      {dir_.File("fifo"), OpenMode::Replace, kPathFileAccessError},
      {"/dev/zero", OpenMode::Input, kPathFileAccessError},
      {"/dev/null", OpenMode::Append, kPathFileAccessError},
  };
  ASSERT_EQ(::mkfifo(dir_.File("fifo").c_str(), 0644), 0);
  for (const Case& c : cases) {
    EXPECT_EQ(RaisedCode([&] { OpenChannel(kCh, c.path, c.mode); }), c.want)
        << c.path << " mode " << static_cast<int>(c.mode);
    EXPECT_FALSE(ChannelIsOpen(kCh));
  }
  EXPECT_FALSE(FileExistsAt(dir_.File("missing")));
  EXPECT_EQ(Entries(), (std::set<std::string>{"fifo", "plain", "sub"}));
  // A device reads by position as the log: /dev/null is an empty log.
  OpenChannel(kCh, "/dev/null", OpenMode::Random);
  EXPECT_EQ(ChannelFileSize(kCh), 0);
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
  const Text big(kChannelBufferSize / 2, 'B');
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
      // A last line cut short (a run killed mid-line) is ended before the new ones.
      {"old\x1amid\x1a", {"new"}, "old\x1amid\r\nnew\r\n"},
      {"old", {"new"}, "old\r\nnew\r\n"},
      {"old\r", {"new"}, "old\r\nnew\r\n"},
      {"old\n", {"new"}, "old\nnew\r\n"},
      {"old", {}, "old"},
      {"old\r\n\x1a\x1a", {}, "old\r\n\x1a\x1a"},
      {marks600, {}, marks600},
      {"old\r\n\x1a", {Text(5000, 'x'), "y"}, "old\r\n" + Text(5000, 'x') + "\r\ny\r\n"},
      // Lines of half the buffer and more: as one piece they go to the file unbuffered,
      // or, after a cut last line's end, through the buffer.
      {"old\r\n\x1a", {big, "y"}, "old\r\n" + big + "\r\ny\r\n"},
      {"old\x1amid\x1a", {big}, "old\x1amid\r\n" + big + "\r\n"},
  };
  for (const Case& c : cases) {
    const std::string path = dir_.File("FENLIMAR.INF");
    ::unlink(path.c_str());
    if (c.before != "-") WriteFile(path, c.before);
    WriteLines(path, OpenMode::Append, c.lines);
    EXPECT_EQ(ReadFile(path), c.after) << "before: " << ::testing::PrintToString(c.before);
    // The same lines handed over as one piece.
    ::unlink(path.c_str());
    if (c.before != "-") WriteFile(path, c.before);
    std::string piece;
    for (const Text& t : c.lines) piece += t + "\r\n";
    OpenChannel(kCh, path, OpenMode::Append);
    WriteChannelLines(kCh, piece);
    CloseChannel(kCh);
    EXPECT_TRUE(ReadFile(path) == c.after) << "as one piece, before: " << ::testing::PrintToString(c.before);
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

// However an Append ends without its close, the file is as the open found it:
// the lines written cut off, the end marks and the cut last line as they were.
TEST_F(RuntimeChannel, AppendThatDoesNotFinishGivesTheFileBack) {
  const std::string path = dir_.File("FENLIMAR.INF");
  const Text line(98, 'L');
  const size_t fit = kChannelBufferSize / 100;  // lines of 100 bytes that fill the buffer
  struct Case {
    const char* what;
    std::string before;
    rlim_t limit;        // 0: none
    size_t lines;
    bool close;          // end with the close (else: discarded)
  };
  const Case cases[] = {
      {"first write fails", "old\r\n\x1a\x1a", 60, 1, true},
      {"a later write fails part way", "old\r\n\x1a", 5 + fit * 100 + 50, fit + 1, true},
      {"a cut last line, first write fails", "old", 20, 1, true},
      {"discarded after some writes", "old\r\n\x1a", 0, 2 * fit + 3, false},
      {"discarded before any write", "old\r\n\x1a", 0, 3, false},
  };
  for (const Case& c : cases) {
    WriteFile(path, c.before);
    {
      FileSizeLimit limit(c.limit == 0 ? RLIM_INFINITY : c.limit);
      OpenChannel(kCh, path, OpenMode::Append);
      for (size_t i = 0; i < c.lines; ++i) WriteTextLine(kCh, line);
      if (c.close) EXPECT_EQ(RaisedCode([] { CloseChannel(kCh); }), kDiskFull) << c.what;
      else DiscardAllChannels();
      EXPECT_FALSE(ChannelIsOpen(kCh));
    }
    EXPECT_EQ(ReadFile(path), c.before) << c.what;
  }
}

// A piece of lines that goes to the file unbuffered is given back like buffered lines.
TEST_F(RuntimeChannel, AppendOfAnUnbufferedPieceThatDoesNotFinishGivesTheFileBack) {
  const std::string path = dir_.File("FENLIMAR.INF");
  const std::string before = "old\r\n\x1a";
  std::string piece;
  while (piece.size() < kChannelBufferSize / 2) piece += Text(98, 'P') + "\r\n";
  struct Case {
    const char* what;
    rlim_t limit;         // 0: none
    std::string_view held;  // a line buffered before the piece, "" for none
  };
  const Case cases[] = {{"the write fails part way", 5 + 3000, ""},
                        {"discarded after the write", 0, ""},
                        {"discarded after the buffered line and the piece", 0, "held"}};
  for (const Case& c : cases) {
    WriteFile(path, before);
    {
      FileSizeLimit limit(c.limit == 0 ? RLIM_INFINITY : c.limit);
      OpenChannel(kCh, path, OpenMode::Append);
      if (!c.held.empty()) WriteTextLine(kCh, c.held);
      const int error = RaisedCode([&] { WriteChannelLines(kCh, piece); });
      if (c.limit != 0) {
        EXPECT_EQ(error, kDiskFull) << c.what;
      } else {
        EXPECT_EQ(error, 0);
        const std::string held = c.held.empty() ? "" : std::string(c.held) + "\r\n";
        EXPECT_TRUE(ReadFile(path) == "old\r\n" + held + piece) << "written at once, after the buffered line";
      }
      DiscardAllChannels();
    }
    EXPECT_EQ(ReadFile(path), before) << c.what;
  }
}

// Lines another writer added after this run's are never cut.
TEST_F(RuntimeChannel, DiscardLeavesWhatAnotherWriterAdded) {
  const std::string path = dir_.File("FENLIMAR.INF");
  WriteFile(path, "old\r\n");
  OpenChannel(kCh, path, OpenMode::Append);
  WriteTextLine(kCh, "ours");
  SyncChannel(kCh);
  const int other = ::open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::write(other, "theirs\r\n", 8), 8);
  ::close(other);
  DiscardChannel(kCh);
  EXPECT_EQ(ReadFile(path), "old\r\nours\r\ntheirs\r\n");
  // Kept after its sync: the lines stay.
  OpenChannel(kCh, path, OpenMode::Append);
  WriteTextLine(kCh, "kept");
  SyncChannel(kCh);
  KeepChannel(kCh);
  DiscardAllChannels();
  EXPECT_EQ(ReadFile(path), "old\r\nours\r\ntheirs\r\nkept\r\n");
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
  // New files that killed runs left behind go; names that only look alike stay.
  const std::string stale[] = {"FENLIMAR.END." + std::to_string(::getpid()) + "-0.new", "FENLIMAR.END.1-3f2a0b9c.new",
                               "fenlimar.end.77-0.new"};
  const std::string alike[] = {"FENLIMAR.END.new", "FENLIMAR.END.x.new.bak", "FENLIMAR.END.a b.new", "XFENLIMAR.END.1.new"};
  for (const auto& name : stale) WriteFile(dir_.File(name), "stale");
  for (const auto& name : alike) WriteFile(dir_.File(name), "other");
  WriteLines(path, OpenMode::Replace, {"third"});
  EXPECT_EQ(ReadFile(path), "third\r\n");
  std::set<std::string> want{"FENLIMAR.END"};
  want.insert(std::begin(alike), std::end(alike));
  EXPECT_EQ(Entries(), want);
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
