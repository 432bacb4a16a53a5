// The program in a real terminal: tmux runs it in a detached 80 × 25 session
// and the pane is captured with its colours and compared cell by cell. For
// job control the pane holds an interactive shell, and the command is typed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/run_screen.h"
#include "screen/console.h"
#include "screen/screen.h"
#include "tests/screen_picture.h"
#include "tests/terminal_emulator.h"
#include "tests/test_support.h"

namespace fenlimar::testing {
namespace {

const AttrLegend kLegend = {{0x1F, 'b'}, {0x4E, 'R'}, {0x2E, 'G'}, {0x2F, 'W'}, {0x07, 's'}, {0x0F, 'k'}};

// Output of a shell command, "" when it fails.
std::string Output(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  if (::pclose(p) != 0) out.clear();
  return out;
}

bool TmuxAvailable() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

bool BashAvailable() { return std::system("bash --version >/dev/null 2>&1") == 0; }

// The pane a session starts with and the shell commands around the program.
struct Pane {
  int rows = 25, columns = 80;
  std::string before = {};       ///< shell commands before the program
  std::string environment = {};  ///< assignments for the program's environment
  std::string after = {};        ///< shell commands once its status is recorded (a prompt)
  bool shell = false;            ///< an interactive shell with job control, "PROMPT> " its prompt;
                                 ///< the program is typed there (TypeCommand)
};

// `text` as one word for the shell.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Whether process `pid` is in the foreground process group of its terminal.
bool ForegroundOfItsTerminal(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return false;
  // After the name: state, ppid, pgrp, session, tty_nr, tpgid.
  std::istringstream fields(stat.substr(close + 2));
  std::string state;
  long ppid = 0, pgrp = 0, session = 0, tty = 0, tpgid = 0;
  fields >> state >> ppid >> pgrp >> session >> tty >> tpgid;
  return pgrp > 0 && pgrp == tpgid;
}

// Whether process `pid` is waiting in poll(2): a terminal write the end waits on, or the
// key prompt's wait for a key (its pauses sleep in clock_nanosleep instead).
bool WaitsInPoll(pid_t pid) { return ReadFile("/proc/" + std::to_string(pid) + "/syscall").starts_with("7 "); }

// The children of process `pid`.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  const std::string list = ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  size_t at = 0;
  while (at < list.size()) {
    children.push_back(static_cast<pid_t>(std::atoi(list.c_str() + at)));
    at = list.find(' ', at);
    if (at == std::string::npos) break;
    ++at;
  }
  return children;
}

// One detached session on a socket of its own, so that neither a tmux the tests
// run inside nor another test can interfere; removed with everything in it.
class TmuxSession {
 public:
  /// Runs the program with `args` in the pane `pane` describes; with a shell there, only
  /// keeps `args` for TypeCommand.
  TmuxSession(const ScratchDir& dir, const std::string& args, const Pane& pane = {})
      : dir_(dir), rows_(pane.rows), columns_(pane.columns), args_(args), environment_(pane.environment) {
    WriteFile(dir.File("tmux.conf"), "set -g status off\nset -g history-limit 0\n");
    // The locale and the colours the tests were started with have no say: a UTF-8 locale,
    // colours on (a case's environment may set its own).
    const std::string setting = "export LC_ALL=C.UTF-8; unset NO_COLOR\n";
    if (pane.shell) {
      WriteFile(dir.File("run.sh"), "cd '" + dir.path() + "' || exit 1\n" + setting + pane.before +
                                        "\nexec env PS1='PROMPT> ' HISTFILE=/dev/null bash --norc --noprofile -i\n");
    } else {
      // The shell survives Ctrl-C (the program still gets it with its default action), records
      // the exit status and then waits silently, so the final screen stays.
      WriteFile(dir.File("run.sh"), "cd '" + dir.path() + "' || exit 1\ntrap : INT\n" + setting + pane.before + "\n" +
                                        pane.environment + " '" FENLIMAR_BINARY "' " + args +
                                        "\necho $? > status.tmp && mv status.tmp status\n" + pane.after +
                                        "\nexec sleep 600\n");
    }
    started_ = std::system((Tmux() + " new-session -d -x " + std::to_string(columns_) + " -y " + std::to_string(rows_) +
                            " -s run 'sh \"" + dir.File("run.sh") + "\"'")
                               .c_str()) == 0;
    if (started_ && pane.shell) started_ = WaitForText("PROMPT>");
  }
  ~TmuxSession() { std::system((Tmux() + " kill-server >/dev/null 2>&1").c_str()); }
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  bool started() const { return started_; }
  std::string Text() const { return Output(Tmux() + " capture-pane -p -t run"); }
  std::string Display(const std::string& format) const {
    return Output(Tmux() + " display -p -t run '" + format + "'");
  }
  TerminalEmulator Cells() const {
    return FromCapture(Output(Tmux() + " capture-pane -p -e -N -t run"), rows_, columns_);
  }
  /// The pane resized as a window manager or a sysop's tmux would.
  bool Resize(int rows, int columns) {
    rows_ = rows;
    columns_ = columns;
    return std::system((Tmux() + " resize-window -t run -x " + std::to_string(columns) + " -y " + std::to_string(rows))
                           .c_str()) == 0;
  }
  /// Keys typed into the pane, in tmux's names (C-c).
  bool SendKeys(const std::string& keys) const {
    return std::system((Tmux() + " send-keys -t run " + keys).c_str()) == 0;
  }
  /// A line typed at the pane's shell, then Enter.
  bool Type(const std::string& line) const {
    return std::system((Tmux() + " send-keys -t run -l " + Quoted(line)).c_str()) == 0 && SendKeys("Enter");
  }
  /// Types the program's command at the pane's shell, as a job of its own (`&`: in the
  /// background); its exit status is recorded for WaitForExit. The job's shell survives
  /// Ctrl-C, which still reaches the program with its default action.
  bool TypeCommand(bool background = false) const {
    return Type("( trap : INT; " + environment_ + " '" FENLIMAR_BINARY "' " + args_ +
                "; echo $? > status.tmp && mv status.tmp status )" + (background ? " &" : ""));
  }
  /// The program's process, or -1 when it is not running.
  pid_t ProgramPid() const {
    const std::string pane = Display("#{pane_pid}");
    std::vector<pid_t> todo = {static_cast<pid_t>(std::atoi(pane.c_str()))};
    while (!todo.empty()) {
      const pid_t pid = todo.back();
      todo.pop_back();
      const std::string cmdline = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
      if (cmdline.c_str() == std::string(FENLIMAR_BINARY)) return pid;
      for (pid_t child : ChildrenOf(pid)) todo.push_back(child);
    }
    return -1;
  }

  /// Polls until the pane shows `text`; false after the time limit.
  bool WaitForText(const std::string& text) const {
    return Poll([&] { return Text().find(text) != std::string::npos; });
  }
  /// Polls until the program has ended; its exit status, or -1 after the time limit.
  int WaitForExit() const {
    if (!Poll([&] { return FileExistsAt(dir_.File("status")); })) return -1;
    return std::atoi(ReadFile(dir_.File("status")).c_str());
  }
  /// Polls until `done` holds, for up to `seconds`.
  template <typename F>
  static bool Poll(F done, int seconds = 60) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < limit) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  std::string Tmux() const {
    return "env -u TMUX tmux -u -S '" + dir_.File("tmux.sock") + "' -f '" + dir_.File("tmux.conf") + "'";
  }
  const ScratchDir& dir_;
  int rows_, columns_;
  std::string args_, environment_;
  bool started_ = false;
};

TEST(Tmux, CompletionWindowThenClearedScreen) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  ScratchDir dir;
  WriteFile(dir.File("callers.log"), SampleLog());
  TmuxSession tmux(dir, "'" + dir.File("callers.log") + "'");
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitForText("Program Completed")) << tmux.Text();
  const ScreenBuffer shown = ToScreen(tmux.Cells());

  TestScreen t;
  PaintRunBackground(t.screen());
  ShowCompletionWindow(t.screen());
  EXPECT_EQ(Picture(shown, 3, 1, 24, 80, kLegend), Picture(Cells(t.screen()), 3, 1, 24, 80, kLegend));
  EXPECT_EQ(Picture(shown, 1, 1, 2, 80, kLegend).substr(0, 8), " RBBS-PC");
  EXPECT_EQ(Picture(shown, 25, 1, 25, 80, kLegend).substr(82), std::string(80, 'R') + "\n");
  EXPECT_EQ(tmux.Display("#{cursor_flag}"), "0\n") << "hidden while the window shows";

  ASSERT_EQ(tmux.WaitForExit(), 0);
  const ScreenBuffer last = ToScreen(tmux.Cells());
  std::string blackRows;
  for (int row = 1; row <= 25; ++row) blackRows += std::string(80, ' ') + "  " + std::string(80, 'k') + "\n";
  EXPECT_EQ(Picture(last, 1, 1, 25, 80, kLegend), blackRows);
  EXPECT_EQ(tmux.Display("#{cursor_x},#{cursor_y},#{cursor_flag}"), "0,0,1\n");
}

TEST(Tmux, HostileCallerNamesCannotDriveTheTerminal) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  ScratchDir dir;
  const std::string log = dir.File("hostile.log");
  // An open last session ends the run at once, leaving the frame and the lines on screen.
  ASSERT_FALSE(GenerateLog(log, "--hostile --open-end --records 120 --seed 3").empty());
  TmuxSession tmux(dir, "'" + log + "'", {.rows = 26});
  ASSERT_TRUE(tmux.started());
  const std::string titleBefore = tmux.Display("#{pane_title}");
  ASSERT_EQ(tmux.WaitForExit(), 0);
  const std::string list = ReadFile(dir.File("FENLIMAR.INF"));
  ASSERT_NE(list.find('\x1b'), std::string::npos) << "the log should put ESC sequences into the upload lines";

  TestScreen t;
  PaintRunBackground(t.screen());
  SetViewport(t.screen(), 3, 24);
  for (size_t at = 0, end; (end = list.find("\r\n", at)) != std::string::npos; at = end + 2)
    PrintLine(t.screen(), list.substr(at, end - at));
  const TerminalEmulator terminal = tmux.Cells();
  EXPECT_EQ(terminal.faults().size(), 0u);
  const ScreenBuffer shown = ToScreen(terminal);
  EXPECT_EQ(Picture(shown, 3, 1, 24, 80, kLegend), Picture(Cells(t.screen()), 3, 1, 24, 80, kLegend));
  EXPECT_EQ(Picture(shown, 1, 1, 2, 80, kLegend).substr(0, 8), " RBBS-PC") << "the header was not cleared";
  EXPECT_EQ(tmux.Display("#{pane_title}"), titleBefore);
  EXPECT_EQ(tmux.Display("#{cursor_x},#{cursor_y},#{cursor_flag}"), "0,25,1\n") << "below the screen, shown";
}

TEST(Tmux, CommandLineFailureKeepsRow25AsTheTerminalShowedIt) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  ScratchDir dir;
  TmuxSession tmux(dir, "NO-SUCH-LOG", {.before = "printf '\\033[25;1HKEEP ME'"});
  ASSERT_TRUE(tmux.started());
  ASSERT_EQ(tmux.WaitForExit(), 2);
  TestScreen t;
  SetColours(t.screen(), 15, 0);
  ClearViewport(t.screen());
  PrintLine(t.screen(), "Command Line Error - Callers File Not Found");
  PrintLine(t.screen(), "Program Terminated");
  const TerminalEmulator terminal = tmux.Cells();
  EXPECT_EQ(Picture(ToScreen(terminal), 1, 1, 2, 80, kLegend), Picture(Cells(t.screen()), 1, 1, 2, 80, kLegend));
  std::string row25;
  for (int x = 0; x < 7; ++x) row25 += terminal.At(24, x).glyph;
  EXPECT_EQ(row25, "KEEP ME");
  // Below the two lines, once the screen is handed back, the line that names the file.
  const std::string named = "fenlimar: NO-SUCH-LOG: No such file or directory (in " +
                            std::filesystem::canonical(dir.path()).string() + "); nothing was changed";
  std::string below;
  for (int y = 2; y < 2 + static_cast<int>((named.size() + 79) / 80); ++y)
    for (int x = 0; x < 80; ++x) below += terminal.At(y, x).glyph;
  EXPECT_EQ(below.substr(0, named.size()), named);
  const int rows = static_cast<int>((named.size() + 79) / 80);
  EXPECT_EQ(tmux.Display("#{cursor_x},#{cursor_y},#{cursor_flag}"), "0," + std::to_string(2 + rows) + ",1\n");
}

// The pane as a picture of the part of the 80 x 25 screen it shows, without the
// footer's clock (two runs may start in different minutes).
std::string PanePicture(const TmuxSession& tmux, int rows, int columns) {
  const ScreenBuffer shown = ToScreen(tmux.Cells());
  const int bottom = std::min(rows, kScreenRows);
  const int right = std::min(columns, kScreenColumns);
  std::string picture = Picture(shown, 1, 1, std::min(bottom, 24), right, kLegend);
  if (bottom == kScreenRows) picture += Picture(shown, 25, 1, 25, std::min(right, 74), kLegend);
  return picture;
}

// The pane's picture once it has stopped changing.
std::string SettledPicture(const TmuxSession& tmux, int rows, int columns) {
  std::string last = PanePicture(tmux, rows, columns);
  TmuxSession::Poll(
      [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::string now = PanePicture(tmux, rows, columns);
        const bool same = now == last;
        last = now;
        return same;
      },
      10);
  return last;
}

// The program under the fault shim, held once in a read of the callers log until a signal
// comes, after `readsBefore` reads (1: the first window's lines found); `ready` appears
// meanwhile.
std::string HeldInTheScan(const std::string& ready, int readsBefore = 1) {
  return std::string("LD_PRELOAD='") + FENLIMAR_FAULT_SHIM +
         "' ASAN_OPTIONS=verify_asan_link_order=0 FAULT_SHIM_FILE=callers.log FAULT_SHIM_OP=pread "
         "FAULT_SHIM_AFTER_CALLS=" +
         std::to_string(readsBefore) + " FAULT_SHIM_STALL='" + ready + "'";
}

struct PaneSize {
  int rows, columns;
};

struct ResizeCase {
  const char* name;
  std::vector<PaneSize> inScan;    ///< resizes while the scan is held
  std::vector<PaneSize> inWindow;  ///< resizes while the completion window shows
};

void PrintTo(const ResizeCase& c, std::ostream* os) { *os << c.name; }

class TmuxResize : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(TmuxResize, LeavesTheScreenAsARunStartedAtThatSizeDrawsIt) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  const ResizeCase& c = GetParam();
  ScratchDir dir, smallDir, fullDir;
  const std::string log = dir.File("callers.log");
  ASSERT_FALSE(GenerateLog(log, "--records 20000 --seed 9").empty());
  // Runs that start at each size, to compare with.
  TmuxSession small(smallDir, "'" + log + "'", {.rows = 15, .columns = 60});
  TmuxSession full(fullDir, "'" + log + "'");
  const std::string ready = dir.path() + ".held";
  TmuxSession tmux(dir, "'" + log + "'", {.environment = c.inScan.empty() ? "" : HeldInTheScan(ready)});
  ASSERT_TRUE(small.started() && full.started() && tmux.started());
  ASSERT_TRUE(small.WaitForText("Program Completed")) << small.Text();
  ASSERT_TRUE(full.WaitForText("Program Completed")) << full.Text();
  const std::string smallPicture = SettledPicture(small, 15, 60);
  const std::string fullPicture = SettledPicture(full, 25, 80);
  const auto expected = [&](PaneSize size) { return size.rows == 15 ? smallPicture : fullPicture; };

  PaneSize size{25, 80};
  if (!c.inScan.empty()) {
    ASSERT_TRUE(TmuxSession::Poll([&] { return FileExistsAt(ready); })) << "the scan was not held";
    for (PaneSize s : c.inScan) {
      ASSERT_TRUE(tmux.Resize(s.rows, s.columns));
      size = s;
    }
  }
  ASSERT_TRUE(tmux.WaitForText("Program Completed")) << tmux.Text();
  TmuxSession::Poll([&] { return PanePicture(tmux, size.rows, size.columns) == expected(size); }, 3);
  EXPECT_EQ(PanePicture(tmux, size.rows, size.columns), expected(size)) << size.columns << "x" << size.rows;
  for (PaneSize s : c.inWindow) {
    ASSERT_TRUE(tmux.Resize(s.rows, s.columns));
    TmuxSession::Poll([&] { return PanePicture(tmux, s.rows, s.columns) == expected(s); }, 3);
    EXPECT_EQ(PanePicture(tmux, s.rows, s.columns), expected(s)) << "in the window, " << s.columns << "x" << s.rows;
  }
  EXPECT_EQ(tmux.WaitForExit(), 0);
  ::unlink(ready.c_str());
}

const ResizeCase kResizeCases[] = {
    {"ShrunkInTheScanGrownInTheWindow", {{15, 60}}, {{25, 80}}},
    {"ShrunkAndGrownBackInTheScan", {{15, 60}, {25, 80}}, {{15, 60}}},
    {"ShrunkAndGrownBackInTheWindow", {}, {{15, 60}, {25, 80}}},
};

INSTANTIATE_TEST_SUITE_P(Tmux, TmuxResize, ::testing::ValuesIn(kResizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct PromptCase {
  const char* name;
  bool openSession;  ///< the end at a session still open; else Ctrl-C in the completion window
  int rows;
};

void PrintTo(const PromptCase& c, std::ostream* os) { *os << c.name; }

class TmuxPrompt : public ::testing::TestWithParam<PromptCase> {};

TEST_P(TmuxPrompt, LandsOnTheLineBelowTheScreenItLeaves) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  const PromptCase& c = GetParam();
  ScratchDir dir;
  const std::string log = dir.File("callers.log");
  if (c.openSession) {
    ASSERT_FALSE(GenerateLog(log, "--open-end --records 400 --seed 7").empty());
  } else {
    WriteFile(log, SampleLog());
  }
  TmuxSession tmux(dir, "'" + log + "'", {.rows = c.rows, .after = "printf 'PROMPT>'"});
  ASSERT_TRUE(tmux.started());
  if (!c.openSession) {
    ASSERT_TRUE(tmux.WaitForText("Program Completed")) << tmux.Text();
    ASSERT_TRUE(tmux.SendKeys("C-c"));
  }
  ASSERT_EQ(tmux.WaitForExit(), c.openSession ? 0 : 128 + SIGINT);
  ASSERT_TRUE(TmuxSession::Poll([&] { return tmux.Text().find("PROMPT>") != std::string::npos; })) << tmux.Text();

  // Without a row 26 the new line scrolls the screen up by one: its header row goes.
  const int scrolled = c.rows > kScreenRows ? 0 : 1;
  const TerminalEmulator pane = tmux.Cells();
  auto rowText = [&](int row) {
    std::string text;
    for (int x = 0; x < kScreenColumns; ++x) text += pane.At(row - 1, x).glyph;
    return text;
  };
  auto rowAttrs = [&](int row) {
    std::string attrs;
    for (int x = 0; x < kScreenColumns; ++x) attrs += pane.At(row - 1, x).attr == 0x4E ? 'R' : '.';
    return attrs;
  };
  const int footer = kScreenRows - scrolled;
  EXPECT_TRUE(std::regex_search(rowText(footer), std::regex("^ [0-9]{2}-[0-9]{2}-[0-9]{4} +[0-9]{2}:[0-9]{2} $")))
      << "the footer's date and time are whole: " << rowText(footer);
  EXPECT_EQ(rowAttrs(footer), std::string(80, 'R'));
  if (scrolled == 0)
    EXPECT_EQ(rowText(1).substr(0, 8), " RBBS-PC");
  else
    EXPECT_NE(rowText(1).find("Lists the uploads"), std::string::npos) << rowText(1);
  EXPECT_EQ(rowText(footer + 1).substr(0, 7), "PROMPT>");
  EXPECT_EQ(tmux.Display("#{cursor_x},#{cursor_y},#{cursor_flag}"), "7," + std::to_string(footer) + ",1\n");
  // The prompt's line in the terminal's own colours, with nothing of the screen's.
  for (int x = 0; x < kScreenColumns; ++x) ASSERT_EQ(pane.At(footer, x).attr, -1) << "column " << x + 1;
}

const PromptCase kPromptCases[] = {
    {"OpenSessionAt80x25", true, 25},
    {"OpenSessionAt80x26", true, 26},
    {"CtrlCInTheWindowAt80x25", false, 25},
    {"CtrlCInTheWindowAt80x26", false, 26},
};

INSTANTIATE_TEST_SUITE_P(Tmux, TmuxPrompt, ::testing::ValuesIn(kPromptCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Keys typed while the program runs reach neither the screen nor its frame: the
// pane then is the pane of the same run without them, during the completion
// window and after the end.
struct KeysCase {
  const char* name;
  bool inScan;  ///< typed while the scan is held; else during the completion window
  int rows, columns;
};

void PrintTo(const KeysCase& c, std::ostream* os) { *os << c.name; }

class TmuxKeys : public ::testing::TestWithParam<KeysCase> {};

TEST_P(TmuxKeys, TypedDuringTheRunLeaveThePaneAsWithoutThem) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  const KeysCase& c = GetParam();
  ScratchDir dir, quietDir;
  const std::string log = dir.File("callers.log");
  ASSERT_EQ(std::system(("'" FENLIMAR_GENERATOR "' --records 20000 --seed 9 '" + log + "'").c_str()), 0);
  // In the scan both runs are held at the same point, so that their panes can be
  // compared there; a resize (SIGWINCH, which redraws everything) lets them go on. They are
  // held at their first read of the log, before a line is found: what the screen holds then
  // was all drawn with the first frame. (Held later, a line found just before the hold may
  // or may not have been drawn yet, as the frames' times fall: the panes would differ.)
  const std::string ready = dir.path() + ".held", quietReady = quietDir.path() + ".held";
  TmuxSession quiet(
      quietDir, "'" + log + "'",
      {.rows = c.rows, .columns = c.columns, .environment = c.inScan ? HeldInTheScan(quietReady, 0) : ""});
  TmuxSession tmux(dir, "'" + log + "'",
                   {.rows = c.rows, .columns = c.columns, .environment = c.inScan ? HeldInTheScan(ready, 0) : ""});
  ASSERT_TRUE(quiet.started() && tmux.started());
  const std::string keys = "x y z Enter Enter o o p s Enter C-d Tab Escape Enter";
  if (c.inScan) {
    ASSERT_TRUE(TmuxSession::Poll([&] { return FileExistsAt(ready) && FileExistsAt(quietReady); }))
        << "the scans were not held";
    ASSERT_TRUE(tmux.SendKeys(keys));
    EXPECT_EQ(SettledPicture(tmux, c.rows, c.columns), SettledPicture(quiet, c.rows, c.columns)) << "in the scan";
    for (const TmuxSession* t : {&tmux, &quiet}) ASSERT_EQ(::kill(t->ProgramPid(), SIGWINCH), 0);
  }
  ASSERT_TRUE(quiet.WaitForText("Program Completed")) << quiet.Text();
  ASSERT_TRUE(tmux.WaitForText("Program Completed")) << tmux.Text();
  if (!c.inScan) {
    ASSERT_TRUE(tmux.SendKeys(keys));
  }
  EXPECT_EQ(SettledPicture(tmux, c.rows, c.columns), SettledPicture(quiet, c.rows, c.columns)) << "in the window";
  EXPECT_EQ(tmux.Display("#{cursor_flag}"), "0\n");
  ASSERT_EQ(quiet.WaitForExit(), 0);
  ASSERT_EQ(tmux.WaitForExit(), 0);
  EXPECT_EQ(PanePicture(tmux, c.rows, c.columns), PanePicture(quiet, c.rows, c.columns));
  EXPECT_EQ(tmux.Display("#{cursor_x},#{cursor_y},#{cursor_flag}"), "0,0,1\n");
  ::unlink(ready.c_str());
  ::unlink(quietReady.c_str());
}

const KeysCase kKeysCases[] = {
    {"InTheScanAt80x25", true, 25, 80},
    {"InTheScanAt60x15", true, 15, 60},
    {"InTheWindowAt80x25", false, 25, 80},
};

INSTANTIATE_TEST_SUITE_P(Tmux, TmuxKeys, ::testing::ValuesIn(kKeysCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Ctrl-S in the completion window, held past its time: the end waits for the
// terminal, and once Ctrl-Q lets output go on the screen is cleared and the
// cursor shown, as at any normal finish.
TEST(Tmux, CtrlSHeldPastTheWindowThenCtrlQFinishesTheScreen) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  ScratchDir dir;
  const std::string log = dir.File("callers.log");
  ASSERT_EQ(std::system(("'" FENLIMAR_GENERATOR "' --records 400 --seed 7 '" + log + "'").c_str()), 0);
  TmuxSession tmux(dir, "'" + log + "'");
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitForText("Program Completed")) << tmux.Text();
  ASSERT_TRUE(tmux.SendKeys("C-s"));
  // The window's five seconds and more.
  std::this_thread::sleep_for(std::chrono::seconds(7));
  EXPECT_FALSE(FileExistsAt(dir.File("status"))) << "the end gave up on a terminal that was only stopped";
  ASSERT_TRUE(tmux.SendKeys("C-q"));
  ASSERT_EQ(tmux.WaitForExit(), 0);
  TmuxSession::Poll([&] { return tmux.Display("#{cursor_flag}") == "1\n"; }, 5);
  std::string blackRows;
  for (int row = 1; row <= 25; ++row) blackRows += std::string(80, ' ') + "  " + std::string(80, 'k') + "\n";
  EXPECT_EQ(Picture(ToScreen(tmux.Cells()), 1, 1, 25, 80, kLegend), blackRows);
  EXPECT_EQ(tmux.Display("#{cursor_x},#{cursor_y},#{cursor_flag}"), "0,0,1\n");
}

// The pane's text, the trailing blanks of its rows dropped.
std::string PaneText(const TmuxSession& tmux) {
  const std::string text = tmux.Text();
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string row = text.substr(at, end - at);
    row.erase(row.find_last_not_of(' ') + 1);
    out += row + "\n";
    at = end + 1;
  }
  return out;
}

// A resize while the report's key prompt waits: the frame, the report and the prompt
// are drawn again as a run that met the same error at the new size shows them.
TEST(Tmux, AResizeDuringTheKeyPromptDrawsScreenReportAndPromptAtTheNewSize) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  ScratchDir dir, smallDir;
  const std::string log = dir.File("callers.log");
  ASSERT_EQ(std::system(("'" FENLIMAR_GENERATOR "' --records 400 --seed 7 '" + log + "'").c_str()), 0);
  // The marker a FIFO: the run ends with a report and its key prompt.
  for (const ScratchDir* d : {&dir, &smallDir}) ASSERT_EQ(::mkfifo(d->File("FENLIMAR.END").c_str(), 0644), 0);
  TmuxSession small(smallDir, "'" + log + "'", {.rows = 15, .columns = 60, .after = "printf 'PROMPT>'"});
  TmuxSession tmux(dir, "'" + log + "'", {.after = "printf 'PROMPT>'"});
  ASSERT_TRUE(small.started() && tmux.started());
  ASSERT_TRUE(small.WaitForText("Hit any key to return to system")) << small.Text();
  ASSERT_TRUE(tmux.WaitForText("Hit any key to return to system")) << tmux.Text();
  const std::string smallText = PaneText(small);
  const std::string smallPicture = SettledPicture(small, 15, 60);
  ASSERT_NE(smallText.find("Path/File access error in module FENLIMAR"), std::string::npos) << smallText;

  ASSERT_TRUE(tmux.Resize(15, 60));
  TmuxSession::Poll([&] { return PaneText(tmux) == smallText && PanePicture(tmux, 15, 60) == smallPicture; }, 5);
  EXPECT_EQ(PaneText(tmux), smallText);
  EXPECT_EQ(PanePicture(tmux, 15, 60), smallPicture);
  EXPECT_EQ(tmux.Display("#{cursor_x},#{cursor_y},#{cursor_flag}"),
            small.Display("#{cursor_x},#{cursor_y},#{cursor_flag}"));
  // The prompt discards what is typed in its first moment: both wait for their key first.
  for (const TmuxSession* t : {&tmux, &small}) {
    const pid_t program = t->ProgramPid();
    ASSERT_TRUE(TmuxSession::Poll([&] { return program > 0 && WaitsInPoll(program); })) << "no wait for a key";
  }
  ASSERT_TRUE(tmux.SendKeys("k"));
  ASSERT_TRUE(small.SendKeys("k"));
  EXPECT_EQ(tmux.WaitForExit(), 1);
  EXPECT_EQ(small.WaitForExit(), 1);
  TmuxSession::Poll([&] { return PaneText(tmux).find("PROMPT>") != std::string::npos; }, 5);
  EXPECT_EQ(PaneText(tmux), PaneText(small)) << "the end leaves the same screen and prompt line";
  EXPECT_EQ(tmux.Display("#{cursor_x},#{cursor_y},#{cursor_flag}"),
            small.Display("#{cursor_x},#{cursor_y},#{cursor_flag}"));
}

// Job control at a shell in the pane.
TEST(Tmux, CtrlZFgThenCtrlCLeavesThePaneWholeAndThePromptBelowIt) {
  if (!TmuxAvailable() || !BashAvailable()) GTEST_SKIP() << "tmux or bash is not installed";
  ScratchDir dir, quietDir;
  const std::string log = dir.File("callers.log");
  ASSERT_EQ(std::system(("'" FENLIMAR_GENERATOR "' --records 400 --seed 7 '" + log + "'").c_str()), 0);
  TmuxSession quiet(quietDir, "'" + log + "'");
  TmuxSession tmux(dir, "'" + log + "'", {.shell = true});
  ASSERT_TRUE(quiet.started() && tmux.started());
  ASSERT_TRUE(quiet.WaitForText("Program Completed")) << quiet.Text();
  const std::string windowPicture = SettledPicture(quiet, 25, 80);
  ASSERT_TRUE(tmux.TypeCommand());
  ASSERT_TRUE(tmux.WaitForText("Program Completed")) << tmux.Text();
  ASSERT_TRUE(tmux.SendKeys("C-z"));
  ASSERT_TRUE(tmux.WaitForText("Stopped")) << tmux.Text();
  // The job's shell stops at once, and the shell may print before the run has served its stop.
  EXPECT_TRUE(TmuxSession::Poll([&] { return tmux.Display("#{cursor_flag}") == "1\n"; }, 5)) << "the shell's cursor";
  ASSERT_TRUE(tmux.Type("fg"));
  TmuxSession::Poll([&] { return PanePicture(tmux, 25, 80) == windowPicture; }, 5);
  EXPECT_EQ(PanePicture(tmux, 25, 80), windowPicture) << "taken again and drawn whole";
  EXPECT_EQ(tmux.Display("#{cursor_flag}"), "0\n");
  ASSERT_TRUE(tmux.SendKeys("C-c"));
  ASSERT_EQ(tmux.WaitForExit(), 128 + SIGINT);
  ASSERT_TRUE(TmuxSession::Poll([&] { return tmux.Display("#{cursor_y}") == "24\n"; }, 5)) << tmux.Text();
  // No row 26: the line for the prompt scrolled the screen up by one, and nothing else did.
  const TerminalEmulator pane = tmux.Cells();
  std::string below;
  for (int x = 0; x < 7; ++x) below += pane.At(24, x).glyph;
  EXPECT_EQ(below, "PROMPT>");
  for (int x = 0; x < kScreenColumns; ++x) ASSERT_EQ(pane.At(24, x).attr, -1) << "the prompt's row, column " << x + 1;
  ScreenBuffer scrolled;
  const ScreenBuffer shown = ToScreen(pane);
  for (int i = 0; i < kScreenCells - kScreenColumns; ++i) {
    scrolled.cells[static_cast<size_t>(i + kScreenColumns)] = shown.cells[static_cast<size_t>(i)];
    scrolled.written[static_cast<size_t>(i + kScreenColumns)] = shown.written[static_cast<size_t>(i)];
  }
  const ScreenBuffer reference = ToScreen(quiet.Cells());
  EXPECT_EQ(Picture(scrolled, 2, 1, 24, 80, kLegend), Picture(reference, 2, 1, 24, 80, kLegend));
  EXPECT_EQ(Picture(scrolled, 25, 1, 25, 74, kLegend), Picture(reference, 25, 1, 25, 74, kLegend));
  EXPECT_EQ(tmux.Display("#{cursor_flag}"), "1\n");
}

struct BackgroundCase {
  const char* name;
  bool errorRun;    ///< the marker a FIFO: a report, where a run in the foreground prompts
  bool stopThenBg;  ///< typed in the foreground, then Ctrl-Z and `bg`; else started with `&`
};

void PrintTo(const BackgroundCase& c, std::ostream* os) { *os << c.name; }

class TmuxBackground : public ::testing::TestWithParam<BackgroundCase> {};

TEST_P(TmuxBackground, AJobInTheBackgroundDrawsNothingAndEndsByItself) {
  if (!TmuxAvailable() || !BashAvailable()) GTEST_SKIP() << "tmux or bash is not installed";
  const BackgroundCase& c = GetParam();
  ScratchDir dir;
  const std::string log = dir.File("callers.log");
  ASSERT_EQ(std::system(("'" FENLIMAR_GENERATOR "' --records 400 --seed 7 '" + log + "'").c_str()), 0);
  if (c.errorRun) {
    ASSERT_EQ(::mkfifo(dir.File("FENLIMAR.END").c_str(), 0644), 0);
  }
  TmuxSession tmux(dir, "'" + log + "'", {.shell = true});
  ASSERT_TRUE(tmux.started());
  std::string atStop;
  if (c.stopThenBg) {
    ASSERT_TRUE(tmux.TypeCommand());
    ASSERT_TRUE(tmux.WaitForText(c.errorRun ? "Hit any key to return to system" : "Program Completed")) << tmux.Text();
    ASSERT_TRUE(tmux.SendKeys("C-z"));
    ASSERT_TRUE(tmux.WaitForText("Stopped")) << tmux.Text();
    ASSERT_TRUE(tmux.Type("bg"));
  } else {
    ASSERT_TRUE(tmux.TypeCommand(true));
  }
  ASSERT_TRUE(tmux.WaitForText("( trap : INT;")) << tmux.Text();
  // By itself: no key, no `fg`.
  EXPECT_EQ(tmux.WaitForExit(), c.errorRun ? 1 : 0) << tmux.Text();
  ASSERT_TRUE(tmux.Type("jobs; echo JOBS-LISTED"));
  ASSERT_TRUE(tmux.WaitForText("JOBS-LISTED\n")) << tmux.Text();
  const std::string text = tmux.Text();
  EXPECT_EQ(text.find("Stopped", text.find("jobs; echo")), std::string::npos) << text;
  if (c.stopThenBg) {
    // The screen as Ctrl-Z left it, with the shell's lines: its footer is still there, not
    // cleared by a finish, and nothing of it was drawn over the shell's lines since. (The
    // job's own shell stops at once and bash may print before the run has handed the screen
    // back: its lines can then stand on rows the frame still fills to their right.)
    const size_t bg = text.find("PROMPT> bg");
    ASSERT_NE(bg, std::string::npos) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("\n [0-9]{2}-[0-9]{2}-[0-9]{4} +[0-9]{2}:[0-9]{2} *\n"))) << text;
    EXPECT_EQ(text.find("RBBS-PC", bg), std::string::npos) << text;
    EXPECT_EQ(text.find("Hit any key", bg), std::string::npos) << text;
  } else {
    // Not drawn, not cleared: the shell's lines are as it wrote them.
    EXPECT_NE(text.find("PROMPT> ( trap : INT;"), std::string::npos) << text;
    EXPECT_EQ(text.find("RBBS-PC"), std::string::npos) << "drawn from the background:\n" << text;
    EXPECT_EQ(text.find("Hit any key"), std::string::npos) << text;
    if (c.errorRun) {
      EXPECT_NE(text.find("Path/File access error in module FENLIMAR"), std::string::npos) << text;
    }
  }
  EXPECT_EQ(tmux.Display("#{cursor_flag}"), "1\n");
  // The directory is free for the next run.
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

const BackgroundCase kBackgroundCases[] = {
    {"NormalRunStartedWithAmpersand", false, false},
    {"ErrorRunStartedWithAmpersand", true, false},
    {"NormalRunStoppedThenBg", false, true},
    {"ErrorRunStoppedAtThePromptThenBg", true, true},
};

INSTANTIATE_TEST_SUITE_P(Tmux, TmuxBackground, ::testing::ValuesIn(kBackgroundCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Started with `&` and brought to the foreground with `fg`: the run takes the
// terminal and draws its whole screen, as a run started there does.
TEST(Tmux, AJobBroughtToTheForegroundTakesTheTerminalAndDrawsItsScreen) {
  if (!TmuxAvailable() || !BashAvailable()) GTEST_SKIP() << "tmux or bash is not installed";
  ScratchDir dir, quietDir;
  const std::string log = dir.File("callers.log");
  ASSERT_EQ(std::system(("'" FENLIMAR_GENERATOR "' --records 20000 --seed 9 '" + log + "'").c_str()), 0);
  const std::string ready = dir.path() + ".held";
  TmuxSession quiet(quietDir, "'" + log + "'");
  TmuxSession tmux(dir, "'" + log + "'", {.environment = HeldInTheScan(ready), .shell = true});
  ASSERT_TRUE(quiet.started() && tmux.started());
  ASSERT_TRUE(quiet.WaitForText("Program Completed")) << quiet.Text();
  const std::string windowPicture = SettledPicture(quiet, 25, 80);
  ASSERT_TRUE(tmux.TypeCommand(true));
  ASSERT_TRUE(TmuxSession::Poll([&] { return FileExistsAt(ready); })) << "the scan was not held";
  EXPECT_EQ(tmux.Text().find("RBBS-PC"), std::string::npos) << "drawn from the background";
  ASSERT_TRUE(tmux.Type("fg"));
  // A job that runs is given the terminal without a signal: the next frame finds it the
  // job's. The held scan is let go once the shell has handed it over.
  const pid_t program = tmux.ProgramPid();
  ASSERT_TRUE(TmuxSession::Poll([&] { return ForegroundOfItsTerminal(program); }, 10));
  ASSERT_EQ(::kill(program, SIGWINCH), 0);
  ASSERT_TRUE(tmux.WaitForText("Program Completed")) << tmux.Text();
  EXPECT_EQ(SettledPicture(tmux, 25, 80), windowPicture);
  EXPECT_EQ(tmux.Display("#{cursor_flag}"), "0\n");
  ASSERT_EQ(tmux.WaitForExit(), 0);
  ASSERT_EQ(quiet.WaitForExit(), 0);
  // The cleared screen of the finish, the shell's prompt at row 1, column 1 where it leaves
  // the cursor.
  ASSERT_TRUE(tmux.WaitForText("PROMPT>")) << tmux.Text();
  const ScreenBuffer shown = ToScreen(tmux.Cells());
  EXPECT_EQ(Picture(shown, 2, 1, 25, 80, kLegend), Picture(ToScreen(quiet.Cells()), 2, 1, 25, 80, kLegend));
  EXPECT_EQ(tmux.Text().substr(0, 8), "PROMPT>\n");
  ::unlink(ready.c_str());
}

// The pane's cells outside the top-left 80 x 25 part that are not blanks on `background`
// (-1: the terminal's own), one line each; "" when there are none. (The capture leaves out
// blanks at a row's end and whole rows of blanks that were erased on a colour: those are
// blanks, whatever their background.)
std::string BesideTheScreen(const TmuxSession& tmux, int rows, int columns, int background = -1) {
  const TerminalEmulator pane = tmux.Cells();
  std::string out;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      if (r < kScreenRows && c < kScreenColumns) continue;
      const EmulatedCell& cell = pane.At(r, c);
      if (cell.glyph == "#" && cell.attr == -1) continue;
      if (cell.glyph == " " && cell.background == background && (background >= 0 || cell.attr == -1)) continue;
      out += "row " + std::to_string(r + 1) + " col " + std::to_string(c + 1) + ": '" + cell.glyph + "' " +
             std::to_string(cell.attr) + "\n";
    }
  }
  return out;
}

// A window larger than the screen, full of the shell's text: from the first frame to the
// end the run's screen is all it shows; the black screen at the end covers all of it.
struct WindowCase {
  const char* name;
  int rows, columns;
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class TmuxWholeWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(TmuxWholeWindow, ShowsTheScreenAloneDuringTheRunAndNothingOfTheOldTextAfter) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  const WindowCase& c = GetParam();
  ScratchDir dir;
  WriteFile(dir.File("callers.log"), SampleLog());
  const std::string fill = "i=0; while [ $i -lt " + std::to_string(c.rows + 5) + " ]; do printf 'OLD TEXT %03d " +
                           std::string(static_cast<size_t>(c.columns - 14), 'x') + "\\n' $i; i=$((i+1)); done";
  TmuxSession tmux(dir, "'" + dir.File("callers.log") + "'", {.rows = c.rows, .columns = c.columns, .before = fill});
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitForText("Program Completed")) << tmux.Text();
  EXPECT_EQ(tmux.Text().find("OLD TEXT"), std::string::npos) << tmux.Text();
  EXPECT_EQ(BesideTheScreen(tmux, c.rows, c.columns), "") << "in the window";
  ASSERT_EQ(tmux.WaitForExit(), 0);
  EXPECT_EQ(tmux.Text().find("OLD TEXT"), std::string::npos) << tmux.Text();
  EXPECT_EQ(BesideTheScreen(tmux, c.rows, c.columns, 0), "") << "at the end: black";
  std::string blackRows;
  for (int row = 1; row <= 25; ++row) blackRows += std::string(80, ' ') + "  " + std::string(80, 'k') + "\n";
  EXPECT_EQ(Picture(ToScreen(tmux.Cells()), 1, 1, 25, 80, kLegend), blackRows);
  EXPECT_EQ(tmux.Display("#{cursor_x},#{cursor_y},#{cursor_flag}"), "0,0,1\n");
}

const WindowCase kWindowCases[] = {
    {"FilledAt120x40", 40, 120},
    {"FilledAt100x32", 32, 100},
    {"FilledAt80x30", 30, 80},
};

INSTANTIATE_TEST_SUITE_P(Tmux, TmuxWholeWindow, ::testing::ValuesIn(kWindowCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Ctrl-S in the completion window, then SIGTERM while the end waits for the terminal to
// take its last bytes: the run starts the output again itself and hands the terminal back
// whole, the cleared screen, the cursor shown, the shell's line in its own colours.
TEST(Tmux, CtrlSThenSigtermAtTheEndHandsTheTerminalBackWithoutCtrlQ) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  ScratchDir dir;
  const std::string log = dir.File("callers.log");
  ASSERT_FALSE(GenerateLog(log, "--records 400 --seed 7").empty());
  TmuxSession tmux(dir, "'" + log + "'", {.after = "printf 'PROMPT>'"});
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitForText("Program Completed")) << tmux.Text();
  ASSERT_TRUE(tmux.SendKeys("C-s"));
  const pid_t program = tmux.ProgramPid();
  ASSERT_GT(program, 0);
  ASSERT_TRUE(TmuxSession::Poll([&] { return WaitsInPoll(program); })) << "the end never waited for the terminal";
  ASSERT_EQ(::kill(program, SIGTERM), 0);
  EXPECT_EQ(tmux.WaitForExit(), 128 + SIGTERM);
  ASSERT_TRUE(tmux.WaitForText("PROMPT>")) << "the terminal's output is still stopped";
  std::string blackRows;
  for (int row = 2; row <= 25; ++row) blackRows += std::string(80, ' ') + "  " + std::string(80, 'k') + "\n";
  const TerminalEmulator pane = tmux.Cells();
  EXPECT_EQ(Picture(ToScreen(pane), 2, 1, 25, 80, kLegend), blackRows);
  for (int x = 0; x < 7; ++x) EXPECT_EQ(pane.At(0, x).attr, -1) << "the prompt's colours, column " << x + 1;
  EXPECT_EQ(tmux.Display("#{cursor_x},#{cursor_y},#{cursor_flag}"), "7,0,1\n");
}

// The key prompt answered with a key that sends several bytes: all of them are the
// answer, and the shell's next command line is as typed.
struct PromptKeyCase {
  const char* name;
  const char* keys;  ///< tmux send-keys arguments
};

void PrintTo(const PromptKeyCase& c, std::ostream* os) { *os << c.name; }

class TmuxPromptKey : public ::testing::TestWithParam<PromptKeyCase> {};

TEST_P(TmuxPromptKey, TakesTheWholeKeyPressAndLeavesNothingForTheShell) {
  if (!TmuxAvailable() || !BashAvailable()) GTEST_SKIP() << "tmux or bash is not installed";
  ScratchDir dir;
  const std::string log = dir.File("callers.log");
  ASSERT_FALSE(GenerateLog(log, "--records 400 --seed 7").empty());
  // The marker a FIFO: the run ends with a report and its key prompt.
  ASSERT_EQ(::mkfifo(dir.File("FENLIMAR.END").c_str(), 0644), 0);
  TmuxSession tmux(dir, "'" + log + "'", {.shell = true});
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.TypeCommand());
  ASSERT_TRUE(tmux.WaitForText("Hit any key to return to system")) << tmux.Text();
  // Past the prompt's first moment, whose keys are discarded: it waits for the key.
  const pid_t program = tmux.ProgramPid();
  ASSERT_GT(program, 0);
  ASSERT_TRUE(TmuxSession::Poll([&] { return WaitsInPoll(program); })) << "the prompt never waited for a key";
  ASSERT_TRUE(tmux.SendKeys(GetParam().keys));
  ASSERT_EQ(tmux.WaitForExit(), 1) << tmux.Text();
  ASSERT_TRUE(tmux.Type("echo MARK-$((6*7))"));
  ASSERT_TRUE(tmux.WaitForText("MARK-42\n")) << tmux.Text();
  const std::string text = tmux.Text();
  EXPECT_NE(text.find("PROMPT> echo MARK-$((6*7))\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("command not found"), std::string::npos) << text;
}

const PromptKeyCase kPromptKeyCases[] = {
    {"UpArrow", "Up"}, {"FunctionKeyF1", "F1"}, {"AltX", "M-x"}, {"Utf8Letter", "-l 'é'"}, {"Utf8ThreeBytes", "-l '€'"},
};

INSTANTIATE_TEST_SUITE_P(Tmux, TmuxPromptKey, ::testing::ValuesIn(kPromptKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Standard output redirected to a file, the screen on the terminal: the terminal shows what
// it shows with standard output there (the lines in the scrolling area, the header kept in
// the completion window), and the file gets the lines.
struct RedirectCase {
  const char* name;
  bool openEnd;  ///< the last session open: the run ends with its frame and lines standing
};

void PrintTo(const RedirectCase& c, std::ostream* os) { *os << c.name; }

class TmuxRedirected : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(TmuxRedirected, TheTerminalShowsWhatItShowsWithoutTheRedirection) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  const RedirectCase& c = GetParam();
  ScratchDir dir, quietDir;
  const std::string log = dir.File("callers.log");
  ASSERT_FALSE(GenerateLog(log, std::string(c.openEnd ? "--open-end " : "") + "--records 400 --seed 7").empty());
  TmuxSession quiet(quietDir, "'" + log + "'");
  TmuxSession tmux(dir, "'" + log + "' > out.txt");
  ASSERT_TRUE(quiet.started() && tmux.started());
  if (!c.openEnd) {
    ASSERT_TRUE(quiet.WaitForText("Program Completed")) << quiet.Text();
    ASSERT_TRUE(tmux.WaitForText("Program Completed")) << tmux.Text();
    EXPECT_EQ(SettledPicture(tmux, 25, 80), SettledPicture(quiet, 25, 80)) << "in the window";
  }
  ASSERT_EQ(quiet.WaitForExit(), 0);
  ASSERT_EQ(tmux.WaitForExit(), 0);
  EXPECT_EQ(PanePicture(tmux, 25, 80), PanePicture(quiet, 25, 80)) << "at the end";
  const std::string lines = ReadFile(dir.File("FENLIMAR.INF"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(ReadFile(dir.File("out.txt")), lines);
}

const RedirectCase kRedirectCases[] = {
    {"ToTheFinish", false},
    {"ToAnOpenSession", true},
};

INSTANTIATE_TEST_SUITE_P(Tmux, TmuxRedirected, ::testing::ValuesIn(kRedirectCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fenlimar::testing
