// The program in a real terminal: tmux runs it in a detached 80 × 25 session
// and the pane is captured with its colours and compared cell by cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "screen/console.h"
#include "screen/screen_buffer.h"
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

// The pane a session starts with and the shell commands around the program.
struct Pane {
  int rows = 25, columns = 80;
  std::string before = {};       ///< shell commands before the program
  std::string environment = {};  ///< assignments for the program's environment
  std::string after = {};        ///< shell commands once its status is recorded (a prompt)
};

// One detached session on a socket of its own, so that neither a tmux the tests
// run inside nor another test can interfere; removed with everything in it.
class TmuxSession {
 public:
  /// Runs the program with `args` in the pane `pane` describes.
  TmuxSession(const ScratchDir& dir, const std::string& args, const Pane& pane = {})
      : dir_(dir), rows_(pane.rows), columns_(pane.columns) {
    WriteFile(dir.File("tmux.conf"), "set -g status off\nset -g history-limit 0\n");
    // The shell survives Ctrl-C (the program still gets it with its default action), records
    // the exit status and then waits silently, so the final screen stays.
    WriteFile(dir.File("run.sh"), "cd '" + dir.path() + "' || exit 1\ntrap : INT\n" + pane.before + "\n" +
                                      pane.environment + " '" FENLIMAR_BINARY "' " + args +
                                      "\necho $? > status.tmp && mv status.tmp status\n" + pane.after +
                                      "\nexec sleep 600\n");
    started_ = std::system((Tmux() + " new-session -d -x " + std::to_string(columns_) + " -y " + std::to_string(rows_) +
                            " -s run 'sh \"" + dir.File("run.sh") + "\"'")
                               .c_str()) == 0;
  }
  ~TmuxSession() { std::system((Tmux() + " kill-server >/dev/null 2>&1").c_str()); }
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  bool started() const { return started_; }
  std::string Text() const { return Output(Tmux() + " capture-pane -p -t run"); }
  std::string Display(const std::string& format) const { return Output(Tmux() + " display -p -t run '" + format + "'"); }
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
  std::string Tmux() const { return "env -u TMUX tmux -u -S '" + dir_.File("tmux.sock") + "' -f '" + dir_.File("tmux.conf") + "'"; }
  const ScratchDir& dir_;
  int rows_, columns_;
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

  PaintRunBackground();
  ShowCompletionWindow();
  EXPECT_EQ(Picture(shown, 3, 1, 24, 80, kLegend), Picture(Screen(), 3, 1, 24, 80, kLegend));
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

  PaintRunBackground();
  SetViewport(3, 24);
  for (size_t at = 0, end; (end = list.find("\r\n", at)) != std::string::npos; at = end + 2) PrintLine(list.substr(at, end - at));
  const TerminalEmulator terminal = tmux.Cells();
  EXPECT_EQ(terminal.faults().size(), 0u);
  const ScreenBuffer shown = ToScreen(terminal);
  EXPECT_EQ(Picture(shown, 3, 1, 24, 80, kLegend), Picture(Screen(), 3, 1, 24, 80, kLegend));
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
  ResetScreen();
  InitConsole(false);
  SetColours(15, 0);
  ClearViewport();
  PrintLine("Command Line Error - Callers File Not Found");
  PrintLine("Program Terminated");
  const TerminalEmulator terminal = tmux.Cells();
  EXPECT_EQ(Picture(ToScreen(terminal), 1, 1, 24, 80, kLegend), Picture(Screen(), 1, 1, 24, 80, kLegend));
  std::string row25;
  for (int x = 0; x < 7; ++x) row25 += terminal.At(24, x).glyph;
  EXPECT_EQ(row25, "KEEP ME");
  EXPECT_EQ(tmux.Display("#{cursor_x},#{cursor_y},#{cursor_flag}"), "0,2,1\n");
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

// The program under the fault shim, held once in its second read of the callers log
// (the first window's lines found) until a signal comes; `ready` appears meanwhile.
std::string HeldInTheScan(const std::string& ready) {
  return std::string("LD_PRELOAD='") + FENLIMAR_FAULT_SHIM +
         "' ASAN_OPTIONS=verify_asan_link_order=0 FAULT_SHIM_FILE=callers.log FAULT_SHIM_OP=pread "
         "FAULT_SHIM_AFTER_CALLS=1 FAULT_SHIM_STALL='" +
         ready + "'";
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
  if (scrolled == 0) EXPECT_EQ(rowText(1).substr(0, 8), " RBBS-PC");
  else EXPECT_NE(rowText(1).find("Lists the uploads"), std::string::npos) << rowText(1);
  EXPECT_EQ(rowText(footer + 1).substr(0, 7), "PROMPT>");
  EXPECT_EQ(tmux.Display("#{cursor_x},#{cursor_y},#{cursor_flag}"), "7," + std::to_string(footer) + ",1\n");
}

const PromptCase kPromptCases[] = {
    {"OpenSessionAt80x25", true, 25},
    {"OpenSessionAt80x26", true, 26},
    {"CtrlCInTheWindowAt80x25", false, 25},
    {"CtrlCInTheWindowAt80x26", false, 26},
};

INSTANTIATE_TEST_SUITE_P(Tmux, TmuxPrompt, ::testing::ValuesIn(kPromptCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fenlimar::testing
