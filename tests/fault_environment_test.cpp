// The machine the program runs on, set against it: FIFOs and devices where its
// files belong, resource limits, standard streams closed, full, slow or not
// reading, a board directory with any name, a list two boards share. Each ends
// in a clear report or a clean run within seconds, never a hang, and leaves
// the list and the marker as a later run needs them.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <set>
#include <sstream>

#include "tests/fault_support.h"

namespace fenlimar::testing::faults {
namespace {

constexpr std::string_view kOldList = "OLD.ZIP       01-01-90,  1:00 AM  OLD CALLER\r\n";
constexpr std::string_view kNothingChanged = "; nothing was changed\n";

// The list one clean run gives for `log` after kOldList.
std::string CleanList(const std::string& log) {
  ScratchDir clean;
  WriteFile(clean.File("FENLIMAR.INF"), kOldList);
  WriteFile(clean.File("c.log"), log);
  if (RunInProcess(clean.path(), {"c.log"}).status != 0) ADD_FAILURE() << "the clean run failed";
  return ReadFile(clean.File("FENLIMAR.INF"));
}

struct EnvironmentCase {
  const char* name;
  std::function<void(const ScratchDir&)> setUp;  ///< after callers.log (the sample) and kOldList
  std::vector<std::pair<int, rlim_t>> limits;
  int status;
  const char* report;  ///< the report's message; nullptr: none
  std::string err;     ///< standard error after "fenlimar: "; "": nothing
  bool listChanges;    ///< the list gets the sample's lines (else: it is as it was)
};

void PrintTo(const EnvironmentCase& c, std::ostream* os) { *os << c.name; }

class Environment : public ::testing::TestWithParam<EnvironmentCase> {};

TEST_P(Environment, EndsWithinSecondsAndLeavesWhatTheNextRunNeeds) {
  const EnvironmentCase& c = GetParam();
  ScratchDir dir;
  WriteFile(dir.File("callers.log"), SampleLog());
  WriteFile(dir.File("FENLIMAR.INF"), kOldList);
  c.setUp(dir);
  const bool regularList = std::filesystem::is_regular_file(dir.File("FENLIMAR.INF"));
  const std::string before = regularList ? ReadFile(dir.File("FENLIMAR.INF")) : "";
  const RunResult r = RunChild({.dir = dir.path(), .args = {"callers.log"}, .limits = c.limits}, 10);
  ASSERT_NE(r.status, -1) << "the run hung";
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  if (c.report != nullptr) {
    EXPECT_TRUE(IsReportLine(r.out, c.report)) << r.out;
    EXPECT_EQ(ReportCount(r.out), 1);
  }
  // "{dir}" in the case's line stands for the board's directory.
  std::string err = c.err;
  if (const size_t at = err.find("{dir}"); at != std::string::npos)
    err.replace(at, 5, std::filesystem::canonical(dir.path()).string());
  EXPECT_EQ(r.err, err.empty() ? "" : "fenlimar: " + err);
  if (regularList) {
    EXPECT_TRUE(ReadFile(dir.File("FENLIMAR.INF")) == (c.listChanges ? CleanList(SampleLog()) : before));
  }
}

void Fifo(const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path; }

const EnvironmentCase kEnvironmentCases[] = {
    // A FIFO cannot be read by record number: no such log. A device reads as an empty one.
    {"LogIsAFifo",
     [](const ScratchDir& d) {
       ::unlink(d.File("callers.log").c_str());
       Fifo(d.File("callers.log"));
     },
     {},
     2,
     nullptr,
     "callers.log: cannot be read by record number (a FIFO or a socket) (in {dir}); nothing was changed\n",
     false},
    {"LogIsASocket",
     [](const ScratchDir& d) {
       ::unlink(d.File("callers.log").c_str());
       const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
       sockaddr_un a{};
       a.sun_family = AF_UNIX;
       const std::string path = d.File("callers.log");
       ASSERT_LT(path.size(), sizeof a.sun_path);
       std::copy(path.begin(), path.end(), a.sun_path);
       ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
       ::close(s);
     },
     {},
     2,
     nullptr,
     "callers.log: cannot be read by record number (a FIFO or a socket) (in {dir}); nothing was changed\n",
     false},
    {"LogIsDevNull",
     [](const ScratchDir& d) {
       ::unlink(d.File("callers.log").c_str());
       ASSERT_EQ(::symlink("/dev/null", d.File("callers.log").c_str()), 0);
     },
     {},
     0,
     nullptr,
     "",
     false},
    // No regular marker: refused before anything is written, never waited on.
    {"MarkerIsAFifo",
     [](const ScratchDir& d) { Fifo(d.File("FENLIMAR.END")); },
     {},
     1,
     "Path/File access error",
     "FENLIMAR.END: not a regular file" + std::string(kNothingChanged),
     false},
    {"MarkerIsDevZero",
     [](const ScratchDir& d) { ASSERT_EQ(::symlink("/dev/zero", d.File("FENLIMAR.END").c_str()), 0); },
     {},
     1,
     "Path/File access error",
     "FENLIMAR.END: not a regular file" + std::string(kNothingChanged),
     false},
    {"MarkerOfNothingButNuls",
     [](const ScratchDir& d) { WriteFile(d.File("FENLIMAR.END"), std::string(100000, '\0')); },
     {},
     1,
     "Out of string space",
     "FENLIMAR.END: line longer than 32767 bytes" + std::string(kNothingChanged),
     false},
    {"ListIsAFifo",
     [](const ScratchDir& d) {
       ::unlink(d.File("FENLIMAR.INF").c_str());
       Fifo(d.File("FENLIMAR.INF"));
     },
     {},
     1,
     "Path/File access error",
     "FENLIMAR.INF: not a regular file" + std::string(kNothingChanged),
     false},
    // A record the scan cannot cut: the operator learns which.
    {"KeywordInColumnsOneToSix",
     [](const ScratchDir& d) {
       WriteFile(d.File("callers.log"), Records({"     A from KC", "     F.ZIP >> uploaded <<", "A on at 02-14-90",
                                                 "     B from KC", "bad>> uploaded <<", "B on at 02-15-90"}));
     },
     {},
     1,
     "Illegal function call",
     "callers.log: record 5: \">> uploaded <<\" stands in columns 1 to 6, where no text can stand before it; "
     "nothing was added, the next run reports these uploads again\n",
     false},
    // ulimit -f below what the lines need: a full disk, the list given back whole.
    {"FileSizeLimit",
     [](const ScratchDir& d) { WriteFile(d.File("FENLIMAR.INF"), std::string(20000, 'x') + "\r\n"); },
     {{RLIMIT_FSIZE, 21000}},
     1,
     "Disk full",
     "FENLIMAR.INF: File too large; nothing was added, the next run reports these uploads again\n",
     false},
};

INSTANTIATE_TEST_SUITE_P(Faults, Environment, ::testing::ValuesIn(kEnvironmentCases),
                         [](const auto& info) { return std::string(info.param.name); });

// However few descriptors or how little memory it is given, the run ends with
// its work done or a report: never a crash.
TEST(Environment, LowLimitsEndInAReport) {
  struct Limit {
    int resource;
    rlim_t value;
  };
  std::vector<Limit> limits;
  for (rlim_t n = 3; n <= 12; ++n) limits.push_back({RLIMIT_NOFILE, n});
#if !defined(__SANITIZE_ADDRESS__)
  // The sanitizer runtime alone reserves more address space than this.
  for (rlim_t mib : {8, 12, 16, 24, 32, 64}) limits.push_back({RLIMIT_AS, mib << 20});
#endif
  int started = 0;
  for (const Limit& l : limits) {
    ScratchDir dir;
    WriteFile(dir.File("callers.log"), SampleLog());
    WriteFile(dir.File("FENLIMAR.INF"), kOldList);
    const RunResult r = RunChild({.dir = dir.path(), .args = {"callers.log"}, .limits = {{l.resource, l.value}}}, 10);
    const std::string what =
        (l.resource == RLIMIT_NOFILE ? "ulimit -n " : "ulimit -v bytes ") + std::to_string(l.value);
    ASSERT_NE(r.status, -1) << what << ": hung";
    // 127: the system's loader could not even start the program.
    if (r.status == 127 && r.out.empty()) continue;
    ++started;
    EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 255) << what << ": status " << r.status;
    if (r.status == 1) {
      EXPECT_EQ(ReportCount(r.out), 1) << what << ": " << r.out;
    }
    const std::string list = ReadFile(dir.File("FENLIMAR.INF"));
    EXPECT_TRUE(list == (r.status == 0 ? CleanList(SampleLog()) : std::string(kOldList))) << what;
  }
  EXPECT_GE(started, 4);  // with a dozen descriptors at least, the program starts
}

// The board may live in a directory of any name: the file-name rules are the
// callers-log argument's, as typed.
TEST(Environment, BoardDirectoryMayHaveAnyName) {
  for (const char* name : {"bbs+node1", "bbs[1]", "a;b=c,d"}) {
    ScratchDir top;
    const std::string board = top.File(name);
    ASSERT_EQ(::mkdir(board.c_str(), 0755), 0);
    WriteFile(board + "/CALLERS", SampleLog());
    const RunResult r = RunChild({.dir = board, .args = {"CALLERS"}}, 10);
    EXPECT_EQ(r.status, 0) << name << ": " << r.out;
    EXPECT_FALSE(ReadFile(board + "/FENLIMAR.INF").empty()) << name;
    // Typed into the argument, the same characters are still a bad file name.
    const RunResult typed = RunChild({.dir = top.path(), .args = {std::string(name) + "/CALLERS"}}, 10);
    EXPECT_EQ(typed.status, 1) << name;
    EXPECT_TRUE(IsReportLine(typed.out, "Bad file name")) << typed.out;
  }
}

// Standard output that fails or is slow: a failure is a run-time error like any
// other, told on standard error; a slow reader is waited for.
TEST(Environment, StandardOutputFullSlowOrNotRead) {
  ScratchDir dir;
  WriteFile(dir.File("callers.log"), SampleLog());
  WriteFile(dir.File("FENLIMAR.INF"), kOldList);
  // /dev/full: the report cannot reach standard output either.
  {
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    const RunResult r = RunChild({.dir = dir.path(), .args = {"callers.log"}, .stdoutFd = full});
    ::close(full);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "fenlimar: standard output: No space left on device; nothing was added, the next run reports these "
              "uploads again\n");
    EXPECT_EQ(ReadFile(dir.File("FENLIMAR.INF")), kOldList);
    EXPECT_FALSE(FileExistsAt(dir.File("FENLIMAR.END")));
  }
  // A non-blocking pipe whose reader comes late: every line arrives.
  {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
    GenerateLog(dir.File("big.log"), "--records 40000 --seed 2");
    const pid_t pid = StartChild({.dir = dir.path(), .args = {"big.log"}, .stdoutFd = fds[1]});
    ::close(fds[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::string got;
    char buf[65536];
    for (;;) {
      pollfd p{fds[0], POLLIN, 0};
      ::poll(&p, 1, 1000);
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n == 0) break;
      if (n > 0) got.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    EXPECT_EQ(WaitChild(pid), 0);
    const std::string list = ReadFile(dir.File("FENLIMAR.INF"));
    ASSERT_TRUE(list.starts_with(kOldList));
    EXPECT_TRUE(got == list.substr(kOldList.size())) << got.size() << " bytes of " << list.size() - kOldList.size();
  }
}

// A reader that never reads (`fenlimar LOG | sleep 20`): a signal still ends the
// run at once, with its status, and the list as it was.
TEST(Environment, SignalEndsARunBlockedOnAFullPipe) {
  ScratchDir dir;
  GenerateLog(dir.File("big.log"), "--records 400000 --seed 5");
  WriteFile(dir.File("FENLIMAR.INF"), kOldList);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = StartChild({.dir = dir.path(), .args = {"big.log"}, .stdoutFd = fds[1]});
  ::close(fds[1]);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));  // the pipe is full by now
  ::kill(pid, SIGTERM);
  const auto sent = std::chrono::steady_clock::now();
  int ws = 0;
  while (::waitpid(pid, &ws, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() - sent > std::chrono::seconds(5)) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &ws, 0);
      ADD_FAILURE() << "SIGTERM did not end the run";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::close(fds[0]);
  EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 128 + SIGTERM) << ws;
  EXPECT_EQ(ReadFile(dir.File("FENLIMAR.INF")), kOldList);
  // The operator is told which board's run ended, by what, and what that left.
  EXPECT_EQ(ReadFile(ErrorCapturePath(dir.path())), "fenlimar: " + std::filesystem::canonical(dir.path()).string() +
                                                        ": ended by SIGTERM; nothing was added, the next run reports "
                                                        "these uploads again\n");
}

// Two boards that share one list through a link take turns: every line of
// both runs is in it, each run's lines together.
TEST(Environment, TwoBoardsShareOneList) {
  ScratchDir top;
  const std::string shared = top.File("SHARED.INF");
  WriteFile(shared, kOldList);
  std::string logs[2];
  pid_t pids[2];
  for (int i = 0; i < 2; ++i) {
    const std::string board = top.File("node" + std::to_string(i));
    ASSERT_EQ(::mkdir(board.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(shared.c_str(), (board + "/FENLIMAR.INF").c_str()), 0);
    GenerateLog(board + "/CALLERS", "--records 200000 --seed " + std::to_string(10 + i));
    logs[i] = ReadFile(board + "/CALLERS");
  }
  for (int i = 0; i < 2; ++i) pids[i] = StartChild({.dir = top.File("node" + std::to_string(i)), .args = {"CALLERS"}});
  for (int i = 0; i < 2; ++i) EXPECT_EQ(WaitChild(pids[i]), 0);
  std::string lines[2];
  for (int i = 0; i < 2; ++i) lines[i] = CleanList(logs[i]).substr(kOldList.size());
  const std::string list = ReadFile(shared);
  EXPECT_TRUE(list == std::string(kOldList) + lines[0] + lines[1] ||
              list == std::string(kOldList) + lines[1] + lines[0])
      << list.size() << " bytes, want " << kOldList.size() + lines[0].size() + lines[1].size();
  for (int i = 0; i < 2; ++i) ::unlink(CapturePath(top.File("node" + std::to_string(i))).c_str());
  for (int i = 0; i < 2; ++i) ::unlink(ErrorCapturePath(top.File("node" + std::to_string(i))).c_str());
}

// A caller's bytes reach a terminal only as glyphs: with descriptor 1 closed at
// a terminal, and with standard output a file and the screen the terminal.
TEST(Environment, RecordBytesNeverReachTheTerminalAsControls) {
  for (const std::string out : {"-", "file"}) {
    ScratchDir dir;
    const std::string log = dir.File("callers.log");
    GenerateLog(log, "--records 3000 --seed 5 --hostile --open-end");
    const std::string outPath = out == "-" ? "-" : dir.path() + ".out";
    PtyChild p;
    StartOnPty(p, {.dir = dir.path(), .args = {log}, .stdoutPath = outPath});
    ASSERT_GT(p.pid, 0);
    EXPECT_EQ(p.Finish(), 0) << out;
    const std::string list = ReadFile(dir.File("FENLIMAR.INF"));
    ASSERT_NE(list.find("\x1b]0;"), std::string::npos) << "the log holds no title sequence to try";
    // The writer sends cursor moves, colours and UTF-8 glyphs only: no OSC, no
    // private modes but the cursor's, no raw C1 byte.
    EXPECT_EQ(p.seen.find("\x1b]"), std::string::npos) << out;
    EXPECT_EQ(p.seen.find("\x1b"
                          "c"),
              std::string::npos)
        << out;
    EXPECT_EQ(p.seen.find("\x1b[?1049"), std::string::npos) << out;
    for (auto at = p.seen.find("\x1b["); at != std::string::npos; at = p.seen.find("\x1b[", at + 1)) {
      const auto end = p.seen.find_first_not_of("0123456789;?", at + 2);
      ASSERT_NE(end, std::string::npos);
      EXPECT_NE(std::string("HCmlhJK").find(p.seen[end]), std::string::npos)
          << out << ": " << ::testing::PrintToString(p.seen.substr(at, end + 1 - at));
    }
    if (out == "file") {
      EXPECT_TRUE(ReadFile(outPath) == list);
      ::unlink(outPath.c_str());
    }
  }
}

// The SGR parameters `seen` sets, each once.
std::set<int> RenditionParameters(const std::string& seen) {
  std::set<int> params;
  for (auto at = seen.find("\x1b["); at != std::string::npos; at = seen.find("\x1b[", at + 1)) {
    const auto end = seen.find_first_not_of("0123456789;", at + 2);
    if (end == std::string::npos || seen[end] != 'm') continue;
    std::stringstream list(seen.substr(at + 2, end - at - 2));
    for (std::string p; std::getline(list, p, ';');) params.insert(p.empty() ? 0 : std::stoi(p));
  }
  return params;
}

// TERM and the locale decide what a terminal is sent: no screen where TERM names no
// terminal that can address the cursor (the lines then reach it as under cron), plain ASCII
// and the terminal's line-drawing set where the locale is not UTF-8, no colours where the
// terminal has none or NO_COLOR asks.
struct TerminalKindCase {
  const char* name;
  std::vector<std::string> environment;
  bool screen;      ///< a screen is drawn
  bool utf8;        ///< bytes of 80h and above may be sent
  bool colours;     ///< colour renditions are sent
  bool hideCursor;  ///< the cursor is hidden while the screen is up
};

void PrintTo(const TerminalKindCase& c, std::ostream* os) { *os << c.name; }

class TerminalKind : public ::testing::TestWithParam<TerminalKindCase> {};

TEST_P(TerminalKind, TermAndTheLocaleDecideWhatTheTerminalIsSent) {
  const TerminalKindCase& c = GetParam();
  ScratchDir dir;
  WriteFile(dir.File("callers.log"), SampleLog());
  PtyChild p;
  StartOnPty(p, {.dir = dir.path(), .args = {dir.File("callers.log")}, .environment = c.environment});
  ASSERT_GT(p.pid, 0);
  EXPECT_EQ(p.Finish(), 0);
  const std::string list = ReadFile(dir.File("FENLIMAR.INF"));
  ASSERT_FALSE(list.empty());
  const std::string firstLine = list.substr(0, list.find("\r\n"));
  if (!c.screen) {
    EXPECT_EQ(p.seen.find('\x1b'), std::string::npos) << ::testing::PrintToString(p.seen);
    EXPECT_NE(p.seen.find(firstLine), std::string::npos) << "the lines, as under cron";
    return;
  }
  EXPECT_NE(p.seen.find("Program Completed"), std::string::npos);
  const bool high =
      std::any_of(p.seen.begin(), p.seen.end(), [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; });
  EXPECT_EQ(high, c.utf8) << "bytes of 80h and above";
  if (!c.utf8) {
    // The window's frame in xterm's line-drawing set, which the end leaves again.
    const auto in = p.seen.rfind("\x1b(0");
    ASSERT_NE(in, std::string::npos) << "no line drawing";
    EXPECT_NE(p.seen.find("\x1b(B", in), std::string::npos) << "the line-drawing set is left on";
  }
  const std::set<int> params = RenditionParameters(p.seen);
  const bool colour = std::any_of(params.begin(), params.end(), [](int v) { return v >= 30; });
  EXPECT_EQ(colour, c.colours) << ::testing::PrintToString(params);
  if (!c.colours) {
    EXPECT_EQ(params.count(7), 1u) << "the coloured parts in reverse video";
  }
  EXPECT_EQ(p.seen.find("\x1b[?25l") != std::string::npos, c.hideCursor);
}

const TerminalKindCase kTerminalKindCases[] = {
    {"XtermInUtf8", {}, true, true, true, true},
    {"TermUnset", {"TERM"}, false, false, false, false},
    {"TermDumb", {"TERM=dumb"}, false, false, false, false},
    {"TermUnknown", {"TERM=no-such-terminal"}, false, false, false, false},
    {"LcAllC", {"LC_ALL=C"}, true, false, true, true},
    {"LangC", {"LC_ALL", "LC_CTYPE", "LANG=C"}, true, false, true, true},
    {"Vt100", {"TERM=vt100"}, true, true, false, false},
    {"NoColor", {"NO_COLOR=1"}, true, true, false, true},
};

INSTANTIATE_TEST_SUITE_P(Environment, TerminalKind, ::testing::ValuesIn(kTerminalKindCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Lines that reach a terminal without the screen (a dry run at a terminal, a terminal that
// gets no screen) show a caller's bytes as glyphs: nothing but printable text and line ends
// reaches the terminal. A file still gets the bytes as they are.
struct PlainLinesCase {
  const char* name;
  std::vector<std::string> args;  ///< before the log's path
  std::vector<std::string> environment;
  bool toFile;  ///< standard output a file, the terminal standard error's
};

void PrintTo(const PlainLinesCase& c, std::ostream* os) { *os << c.name; }

class PlainLinesAtATerminal : public ::testing::TestWithParam<PlainLinesCase> {};

TEST_P(PlainLinesAtATerminal, NoByteOfTheLogActsOnTheTerminal) {
  const PlainLinesCase& c = GetParam();
  ScratchDir dir;
  const std::string log = dir.File("hostile.log");
  GenerateLog(log, "--records 3000 --seed 5 --hostile");
  std::vector<std::string> args = c.args;
  args.push_back(log);
  const std::string outPath = dir.path() + ".out";
  PtyChild p;
  StartOnPty(p, {.dir = dir.path(), .args = args, .stdoutPath = c.toFile ? outPath : "", .environment = c.environment});
  ASSERT_GT(p.pid, 0);
  EXPECT_EQ(p.Finish(), 0);
  if (c.toFile) {
    const std::string out = ReadFile(outPath);
    ::unlink(outPath.c_str());
    EXPECT_NE(out.find("\x1b]0;"), std::string::npos) << "the file gets the bytes as they are";
    EXPECT_EQ(p.seen.find("\x1b]0;"), std::string::npos);
    return;
  }
  ASSERT_NE(p.seen.find("←]0;"), std::string::npos) << "the title sequence of a caller's name, as glyphs";
  std::string controls;
  for (size_t i = 0; i < p.seen.size(); ++i) {
    const auto ch = static_cast<unsigned char>(p.seen[i]);
    // A line's end, CR LF, reaches the pty's reader as CR CR LF (output processing).
    const bool lineEnd = ch == '\n' || (ch == '\r' && p.seen.compare(i + 1, 1, "\n") == 0) ||
                         (ch == '\r' && p.seen.compare(i + 1, 2, "\r\n") == 0);
    if ((ch < 0x20 && !lineEnd) || ch == 0x7F) controls += ::testing::PrintToString(p.seen.substr(i, 1));
    // No byte of the log as it is (a continuation byte after ASCII), no C1 control in UTF-8.
    const auto before = i == 0 ? 0u : static_cast<unsigned char>(p.seen[i - 1]);
    if (ch >= 0x80 && ch < 0xC0 && (before < 0x80 || (before == 0xC2 && ch < 0xA0))) controls += "raw or C1 ";
  }
  EXPECT_EQ(controls, "");
}

const PlainLinesCase kPlainLinesCases[] = {
    {"DryRun", {"--dry-run"}, {}, false},
    {"DryRunToAFile", {"--dry-run"}, {}, true},
    {"RunAtTermDumb", {}, {"TERM=dumb"}, false},
};

INSTANTIATE_TEST_SUITE_P(Environment, PlainLinesAtATerminal, ::testing::ValuesIn(kPlainLinesCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fenlimar::testing::faults
