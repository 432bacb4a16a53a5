// The program in a real terminal: tmux runs it in a detached 80 × 25 session
// and the pane is captured with its colours and compared cell by cell.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "screen/console.h"
#include "screen/direct_write.h"
#include "screen/popup.h"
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

// One detached session on a socket of its own, so that neither a tmux the tests
// run inside nor another test can interfere; removed with everything in it.
class TmuxSession {
 public:
  /// Runs the program with `args` after the shell commands `before`.
  TmuxSession(const ScratchDir& dir, const std::string& args, const std::string& before = "") : dir_(dir) {
    WriteFile(dir.File("tmux.conf"), "set -g status off\nset -g history-limit 0\n");
    // The shell records the exit status and then waits silently, so the final screen stays.
    WriteFile(dir.File("run.sh"), "cd '" + dir.path() + "' || exit 1\n" + before + "\n'" FENLIMAR_BINARY "' " + args +
                                      "\necho $? > status.tmp && mv status.tmp status\nexec sleep 600\n");
    started_ = std::system((Tmux() + " new-session -d -x 80 -y 25 -s run 'sh \"" + dir.File("run.sh") + "\"'").c_str()) == 0;
  }
  ~TmuxSession() { std::system((Tmux() + " kill-server >/dev/null 2>&1").c_str()); }
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  bool started() const { return started_; }
  std::string Text() const { return Output(Tmux() + " capture-pane -p -t run"); }
  std::string Display(const std::string& format) const { return Output(Tmux() + " display -p -t run '" + format + "'"); }
  TerminalEmulator Cells() const { return FromCapture(Output(Tmux() + " capture-pane -p -e -N -t run"), 25, 80); }

  /// Polls until the pane shows `text`; false after the time limit.
  bool WaitForText(const std::string& text) const {
    return Poll([&] { return Text().find(text) != std::string::npos; });
  }
  /// Polls until the program has ended; its exit status, or -1 after the time limit.
  int WaitForExit() const {
    if (!Poll([&] { return FileExistsAt(dir_.File("status")); })) return -1;
    return std::atoi(ReadFile(dir_.File("status")).c_str());
  }

 private:
  std::string Tmux() const { return "env -u TMUX tmux -u -S '" + dir_.File("tmux.sock") + "' -f '" + dir_.File("tmux.conf") + "'"; }
  template <typename F>
  static bool Poll(F done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < limit) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  const ScratchDir& dir_;
  bool started_ = false;
};

// The screen the run shows behind its windows: the blue console with header and footer rows.
void PaintRunBackground() {
  ResetScreen();
  ResetPopups();
  InitConsole(false);
  SetColours(15, 1);
  ClearViewport();
}

TEST(Tmux, CompletionWindowThenClearedScreen) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  ScratchDir dir;
  TmuxSession tmux(dir, "'" + SourcePath("../shared/fixtures/callers-sample.log") + "'");
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitForText("Program Completed")) << tmux.Text();
  const ScreenBuffer shown = ToScreen(tmux.Cells());

  PaintRunBackground();
  OpenPopup(5, 5, 5, 40, 0x2E, 1, 2, 0);
  WriteAt(7, 15, "Program Completed", 0x2F);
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
  ASSERT_EQ(std::system(("'" FENLIMAR_GENERATOR "' --hostile --open-end --records 120 --seed 3 '" + log + "'").c_str()), 0);
  TmuxSession tmux(dir, "'" + log + "'");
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
  const ConsoleCursor c = CursorPosition();
  EXPECT_EQ(tmux.Display("#{cursor_x},#{cursor_y},#{cursor_flag}"),
            std::to_string(c.column - 1) + "," + std::to_string(c.row - 1) + ",1\n");
}

TEST(Tmux, CommandLineFailureKeepsRow25AsTheTerminalShowedIt) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  ScratchDir dir;
  TmuxSession tmux(dir, "NO-SUCH-LOG", "printf '\\033[25;1HKEEP ME'");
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

}  // namespace
}  // namespace fenlimar::testing
