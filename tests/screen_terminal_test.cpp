// The terminal writer, tested by replaying its bytes on a small terminal
// emulator onto the previous frame and comparing the result with the cells.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <random>
#include <string>
#include <thread>

#include "app/run_screen.h"
#include "runtime/signals.h"
#include "screen/console.h"
#include "screen/direct_write.h"
#include "screen/pause.h"
#include "screen/popup.h"
#include "screen/screen.h"
#include "screen/terminal.h"
#include "screen/terminal_render.h"
#include "tests/fake_clock.h"
#include "tests/screen_picture.h"
#include "tests/terminal_emulator.h"
#include "tests/test_support.h"

namespace fenlimar::testing {
namespace {

// Everything left to read on `fd` (its writing end already closed); closes it.
std::string DrainAndClose(int fd) {
  std::string bytes;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return bytes;
}

std::string AllFaults(const TerminalEmulator& t) {
  std::string out;
  for (const auto& f : t.faults()) out += f + "\n";
  return out;
}

// Renders the pending changes of `screen`, feeds them to `terminal` and checks it shows the cells.
void ReplayAndCompare(Screen& screen, TerminalEmulator& terminal, TerminalPicture& shown, TerminalState& state,
                      const char* step) {
  std::string out;
  RenderFrame(Cells(screen), {terminal.rows(), terminal.columns()}, shown, state, out);
  terminal.Feed(out);
  EXPECT_EQ(AllFaults(terminal), "") << step;
  EXPECT_EQ(Differences(Cells(screen), terminal), "") << step;
}

class WriterTest : public ::testing::Test {
 protected:
  Screen& screen() { return test_.screen(); }
  // A new screen that draws on a new pipe, as a run would on its terminal; `asStdout`:
  // standard output's, where reports go.
  void CaptureTerminal(bool asStdout = false) {
    ASSERT_EQ(::pipe(capture_), 0);
    test_.Renew(ConsoleLines::OnScreen, DrawnOn(capture_[1], asStdout));
  }
  // What the writer sent to the pipe since the last look, the capture going on.
  std::string SentSoFar() {
    ::fcntl(capture_[0], F_SETFL, O_NONBLOCK);
    std::string bytes;
    char buf[4096];
    for (ssize_t n; (n = ::read(capture_[0], buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<size_t>(n));
    return bytes;
  }
  // Ends the capture: everything the writer sent to the pipe.
  std::string CapturedBytes() {
    ::close(capture_[1]);
    ::fcntl(capture_[0], F_SETFL, 0);
    return DrainAndClose(capture_[0]);
  }
  void TearDown() override { ClearPendingSignal(); }
  int capture_[2] = {-1, -1};
  TestScreen test_;
};

// The screen of a run in its completion window: frame, printed lines, the window.
void PaintCompletionScreen(Screen& screen) {
  SetColours(screen, 15, 1);
  ClearViewport(screen);
  WriteAt(screen, 1, 1, std::string(80, 'H'), 0x4E);
  WriteAt(screen, 25, 1, std::string(80, 'F'), 0x4E);
  SetViewport(screen, 3, 24);
  for (int i = 0; i < 30; ++i)
    PrintLine(screen, "LINE " + std::to_string(i) + std::string(static_cast<size_t>(i * 2), '*'));
  ShowCompletionWindow(screen);
}

// A terminal whose picture the writer no longer knows: cells, colours and cursor
// anywhere, as after a resize or while the program was stopped.
TerminalEmulator GarbledTerminal(int rows, int columns) {
  TerminalEmulator t(rows, columns);
  t.Feed("\x1b[5;31;42m" + std::string(static_cast<size_t>(rows * columns), 'P') + "\x1b[2;3H");
  return t;
}

TEST(Cp437Glyphs, EveryByteIsOnePrintableCharacterOfItsOwn) {
  std::map<std::string, int> seen;
  for (int b = 0; b < 256; ++b) {
    const std::string_view g = Cp437Glyph(static_cast<std::uint8_t>(b));
    TerminalEmulator t(1, 2);
    t.Feed(g);
    EXPECT_EQ(AllFaults(t), "") << b;
    EXPECT_EQ(t.cursorColumn(), 1) << "byte " << b << " is not one character";
    if (b != 0x00 && b != 0x20 && b != 0xFF) {
      EXPECT_TRUE(seen.emplace(std::string(g), b).second) << b;
    }
  }
  const std::pair<int, std::string_view> spots[] = {{0x00, " "}, {0xFF, " "}, {0x01, "☺"}, {0x07, "•"},
                                                    {0x1B, "←"}, {0x7F, "⌂"}, {0xDA, "┌"}, {0xC4, "─"},
                                                    {0xBC, "╝"}, {0x9B, "¢"}, {'A', "A"}};
  for (auto [b, glyph] : spots) EXPECT_EQ(Cp437Glyph(static_cast<std::uint8_t>(b)), glyph) << b;
}

TEST(RenderAttr, SixteenColoursInPcOrder) {
  struct Case {
    int from, to;
    std::string bytes;
  };
  const Case cases[] = {
      {-1, 0x4E, "\x1b[0;93;41m"},   {-1, 0x1F, "\x1b[0;97;44m"}, {-1, 0x07, "\x1b[0;37;40m"},
      {-1, 0x0F, "\x1b[0;97;40m"},   {-1, 0x61, "\x1b[0;34;43m"}, {-1, 0x35, "\x1b[0;35;46m"},
      {-1, 0xCE, "\x1b[0;5;93;41m"}, {0x4E, 0x4F, "\x1b[97m"},    {0x4E, 0xCE, "\x1b[5m"},
      {0xCE, 0x4E, "\x1b[25m"},      {0x5F, 0x07, "\x1b[37;40m"}, {0x2E, 0x2E, ""},
  };
  for (const Case& c : cases) {
    TerminalState state;
    state.attr = c.from;
    std::string out;
    RenderAttr(static_cast<std::uint8_t>(c.to), state, out);
    EXPECT_EQ(out, c.bytes) << std::hex << c.from << " to " << c.to;
  }
}

TEST_F(WriterTest, FramesReplayedOnThePreviousOneShowTheCells) {
  TerminalEmulator terminal(25, 80);
  TerminalPicture shown;
  TerminalState state;
  ReplayAndCompare(screen(), terminal, shown, state, "nothing written");
  SetColours(screen(), 15, 1);
  ClearViewport(screen());
  WriteAt(screen(), 1, 1, std::string(80, 'H'), 0x4E);
  WriteAt(screen(), 25, 1, std::string(80, 'F'), 0x4E);  // ends in the last cell: a wrap is pending
  ReplayAndCompare(screen(), terminal, shown, state, "frame");
  SetViewport(screen(), 3, 24);
  for (int i = 0; i < 30; ++i)
    PrintLine(screen(), "LINE " + std::to_string(i) + std::string(static_cast<size_t>(i * 3), '*'));
  ReplayAndCompare(screen(), terminal, shown, state, "scrolled");
  OpenPopup(screen(), {.row = 10, .column = 20, .height = 5, .width = 40, .attr = 0x5F, .style = 1, .shadow = 2});
  WriteAt(screen(), 11, 28, "Searching Callers File", 0x5E);
  WriteAt(screen(), 3, 78, "ABCD", 0xCE);
  ReplayAndCompare(screen(), terminal, shown, state, "window");
  WriteAt(screen(), 13, 31, "  123", 0x5E);
  std::string out;
  RenderFrame(Cells(screen()), {25, 80}, shown, state, out);
  // Only the three changed cells: one move, one colour change, three glyphs.
  EXPECT_LE(out.size(), 24u) << out;
  EXPECT_NE(out.find("123"), std::string::npos) << out;
  terminal.Feed(out);
  ClosePopup(screen());
  ReplayAndCompare(screen(), terminal, shown, state, "closed");
  out.clear();
  RenderFrame(Cells(screen()), {25, 80}, shown, state, out);
  EXPECT_EQ(out, "") << "nothing changed";
}

TEST_F(WriterTest, CellBytesNeverReachTheTerminalAsControls) {
  TerminalEmulator terminal(25, 80);
  TerminalPicture shown;
  TerminalState state;
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  WriteAt(screen(), 1, 1, all, 0x1F);
  WriteAt(screen(), 5, 1,
          "\x1b[2J\x1b[H\x1b]0;title\x07\x1b[31mRED\x9b"
          "5n\r\n\x08\x7f",
          0x07);
  WriteAt(screen(), 7, 70,
          "\x1b[10;10H\x1b[?25h\x1b"
          "c",
          0x4E);
  ReplayAndCompare(screen(), terminal, shown, state, "hostile cells");
  std::string out;
  PutCell(screen(), 24 * 80 + 79, MakeCell(0x1B, 0x07));
  RenderFrame(Cells(screen()), {25, 80}, shown, state, out);
  EXPECT_EQ(out.find("\x1b\x1b"), std::string::npos);
  terminal.Feed(out);
  EXPECT_EQ(terminal.At(24, 79).glyph, "←");
}

TEST_F(WriterTest, OnlyThePartThatFitsIsDrawnAndNothingBeyond80x25) {
  for (auto [rows, columns] : {std::pair{20, 60}, std::pair{25, 80}, std::pair{30, 100}, std::pair{1, 1}}) {
    test_.Renew();
    TerminalEmulator terminal(rows, columns);
    TerminalPicture shown;
    TerminalState state;
    Fill(screen(), 'x', 0x1F);
    WriteAt(screen(), 25, 1, std::string(80, 'F'), 0x4E);
    for (int r = 1; r <= 25; ++r) WriteAt(screen(), r, 80, "E", 0x2F);
    ReplayAndCompare(screen(), terminal, shown, state, "full screen");
    for (int r = 0; r < rows; ++r) {
      for (int c = 80; c < columns; ++c) ASSERT_EQ(terminal.At(r, c).glyph, "#") << r << "," << c;
    }
    for (int r = 25; r < rows; ++r) EXPECT_EQ(terminal.At(r, 0).glyph, "#") << r;
  }
}

TEST_F(WriterTest, RunOfTheWriterHidesThenShowsTheCursorAtTheConsoleCursor) {
  CaptureTerminal();
  SetColours(screen(), 15, 1);
  ClearViewport(screen());
  PrintLine(screen(), "ONE");
  PrintLine(screen(), std::string(80, 'T'));
  PresentFrame(screen());
  RestoreTerminal(screen(), CursorAtEnd::ConsoleCursor);
  const std::string bytes = CapturedBytes();
  EXPECT_EQ(bytes.rfind("\x1b[?25l", 0), 0u) << "hidden before the first cell";
  TerminalEmulator terminal(25, 80);
  terminal.Feed(bytes);
  EXPECT_EQ(AllFaults(terminal), "");
  EXPECT_EQ(Differences(Cells(screen()), terminal), "");
  EXPECT_TRUE(terminal.cursorVisible());
  EXPECT_TRUE(terminal.defaultRendition());
  EXPECT_EQ(terminal.cursorRow(), 2);
  EXPECT_EQ(terminal.cursorColumn(), 0);
}

TEST_F(WriterTest, AReportFollowsTheScreenAtTheConsoleCursorInPlainColours) {
  CaptureTerminal(true);
  SetColours(screen(), 15, 1);
  ClearViewport(screen());
  PrintLine(screen(), "A LINE");
  WriteAt(screen(), 20, 40, "ELSEWHERE", 0x5E);
  EXPECT_TRUE(WriteReport(screen(), "\r\nFile not found"));
  TerminalEmulator terminal(25, 80);
  terminal.Feed(SentSoFar());
  EXPECT_EQ(AllFaults(terminal), "");
  EXPECT_EQ(terminal.At(19, 39).glyph, "E") << "what was pending is drawn first";
  EXPECT_EQ(terminal.At(2, 0).glyph, "F") << "the report starts on the line after the console cursor's row";
  EXPECT_EQ(terminal.At(2, 0).attr, -1);
  EXPECT_TRUE(terminal.cursorVisible()) << "the report and its key prompt are the terminal's own text";
  RestoreTerminal(screen(), CursorAtEnd::BelowScreen);
  terminal.Feed(CapturedBytes());
  EXPECT_EQ(AllFaults(terminal), "");
  EXPECT_EQ(terminal.At(1, 0).glyph, "F") << "no row 26: the new line for the prompt scrolls the screen by one";
  EXPECT_EQ(terminal.cursorRow(), 24);
  EXPECT_EQ(terminal.cursorColumn(), 0);
  EXPECT_TRUE(terminal.cursorVisible());
  EXPECT_TRUE(terminal.defaultRendition());
}

TEST_F(WriterTest, WholeFrameArrivesThroughASlowNonBlockingPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  std::string bytes;
  std::thread reader([&] {
    char buf[97];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
      bytes.append(buf, static_cast<size_t>(n));
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  test_.Renew(ConsoleLines::OnScreen, DrawnOn(fds[1]));
  for (int i = 0; i < kScreenCells; ++i)
    PutCell(screen(), i, MakeCell(static_cast<std::uint8_t>(0xB0 + i % 3), static_cast<std::uint8_t>(i % 128)));
  PresentFrame(screen());
  RestoreTerminal(screen(), CursorAtEnd::ConsoleCursor);
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_GT(bytes.size(), 8192u);
  TerminalEmulator terminal(25, 80);
  terminal.Feed(bytes);
  EXPECT_EQ(AllFaults(terminal), "");
  EXPECT_EQ(Differences(Cells(screen()), terminal), "");
}

TEST_F(WriterTest, GrowingWindowReachesTheTerminalRectangleByRectangle) {
  CaptureTerminal();
  Fill(screen(), '.', 0x1F);
  PresentFrame(screen());
  OpenPopup(screen(),
            {.row = 10, .column = 20, .height = 5, .width = 40, .attr = 0x5F, .style = 1, .shadow = 2, .grows = true});
  PresentFrame(screen());
  const std::string bytes = CapturedBytes();
  TerminalEmulator terminal(25, 80);
  terminal.Feed(bytes);
  EXPECT_EQ(Differences(Cells(screen()), terminal), "");
  // Each rectangle's new cells were drawn before any cell of the next one.
  const GrowingSteps steps = GrowingRectangles({9, 19, 13, 58});
  ASSERT_EQ(steps.count, 6);
  int previousLast = -1;
  for (int k = 0; k < steps.count; ++k) {
    const CellRect& r = steps.rects[static_cast<size_t>(k)];
    int first = 1 << 30, last = -1;
    for (int y = r.top; y <= r.bottom; ++y) {
      for (int x = r.left; x <= r.right; ++x) {
        if (k > 0) {
          const CellRect& p = steps.rects[static_cast<size_t>(k - 1)];
          if (y >= p.top && y <= p.bottom && x >= p.left && x <= p.right) continue;
        }
        first = std::min(first, terminal.At(y, x).paintedAt);
        last = std::max(last, terminal.At(y, x).paintedAt);
      }
    }
    EXPECT_GT(first, previousLast) << "rectangle " << k + 1;
    previousLast = last;
  }
}

TEST_F(WriterTest, RedrawFromNothingShowsWhatARunStartedAtThatSizeDraws) {
  PaintCompletionScreen(screen());
  for (auto [rows, columns] :
       {std::pair{15, 60}, std::pair{25, 80}, std::pair{24, 80}, std::pair{30, 100}, std::pair{1, 1}}) {
    const TerminalSize size{rows, columns};
    TerminalEmulator fresh(rows, columns);
    {
      TerminalPicture shown;
      TerminalState state;
      std::string out;
      RenderFrame(Cells(screen()), size, shown, state, out);
      fresh.Feed(out);
    }
    // The writer believes the terminal shows the whole screen at 80 x 25, as before the resize.
    TerminalPicture shown;
    TerminalState state;
    std::string before;
    RenderFrame(Cells(screen()), {25, 80}, shown, state, before);
    TerminalEmulator terminal = GarbledTerminal(rows, columns);
    std::string out;
    RenderRedraw(Cells(screen()), size, shown, state, out);
    terminal.Feed(out);
    const std::string at = std::to_string(rows) + "x" + std::to_string(columns);
    EXPECT_EQ(AllFaults(terminal), "") << at;
    EXPECT_EQ(Differences(Cells(screen()), terminal), "") << at;
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) {
        const EmulatedCell& got = terminal.At(r, c);
        if (r < kScreenRows && c < kScreenColumns) {
          ASSERT_EQ(got.glyph, fresh.At(r, c).glyph) << at << " " << r << "," << c;
          ASSERT_EQ(got.attr, fresh.At(r, c).attr) << at << " " << r << "," << c;
        } else {
          ASSERT_EQ(got.glyph, " ") << at << " beyond the screen " << r << "," << c;
          ASSERT_EQ(got.attr, -1) << at << " beyond the screen " << r << "," << c;
        }
      }
    }
    // What the writer believes now is what the terminal shows: nothing more to send.
    std::string again;
    RenderFrame(Cells(screen()), size, shown, state, again);
    EXPECT_EQ(again, "") << at;
  }
  test_.Renew();
  TerminalPicture shown;
  TerminalState state;
  std::string out;
  RenderRedraw(Cells(screen()), {25, 80}, shown, state, out);
  EXPECT_EQ(out, "") << "nothing drawn yet, nothing to draw again";
}

TEST(RenderLeaveScreen, PutsThePromptLineBelowThe25RowsInTheTerminalsOwnColours) {
  struct Case {
    int rows, columns;
    int cursorRow;
    int scrolled;  // rows the terminal scrolled
    std::string_view move;
  } const cases[] = {{26, 80, 25, 0, "\x1b[26H"},
                     {30, 100, 25, 0, "\x1b[26H"},
                     {25, 80, 24, 1, "\x1b[25H\r\n"},
                     {15, 60, 14, 1, "\x1b[15H\r\n"}};
  for (const Case& c : cases) {
    TerminalEmulator t(c.rows, c.columns);
    for (int r = 0; r < c.rows; ++r)
      t.Feed("\x1b[" + std::to_string(r + 1) + "H" + std::string(1, static_cast<char>('A' + r)));
    // The screen's colours are current when the end comes, as after any frame.
    t.Feed("\x1b[0;97;44m\x1b[4;8H");
    TerminalState state{3, 7, 0x1F};
    std::string out;
    RenderLeaveScreen({c.rows, c.columns}, state, out);
    const std::string at = std::to_string(c.rows) + "x" + std::to_string(c.columns);
    // Plain colours and the cursor before the move: the line scrolled in, where the
    // shell's prompt stands, is filled with the current background by many terminals.
    EXPECT_EQ(out, "\x1b[0m\x1b[?25h" + std::string(c.move)) << at;
    t.Feed(out);
    EXPECT_EQ(AllFaults(t), "") << at;
    EXPECT_EQ(t.cursorRow(), c.cursorRow) << at;
    EXPECT_EQ(t.cursorColumn(), 0) << at;
    EXPECT_TRUE(t.cursorVisible()) << at;
    EXPECT_TRUE(t.defaultRendition()) << at;
    EXPECT_EQ(t.At(0, 0).glyph, std::string(1, static_cast<char>('A' + c.scrolled))) << at;
    for (int x = 0; x < c.columns; ++x)
      ASSERT_EQ(t.At(c.cursorRow, x).attr, -1) << at << ": the prompt's row, column " << x + 1;
    EXPECT_EQ(state.row, -1) << at << ": not known after the move";
    EXPECT_EQ(state.attr, -1) << at << ": the next colour is set in full";
  }
}

TEST_F(WriterTest, AResizeOrAContinueRedrawsTheWholeScreenAtTheNextFrame) {
  InstallSignalHandlers();
  for (int signo : {SIGWINCH, SIGCONT}) {
    CaptureTerminal();
    PaintCompletionScreen(screen());
    PresentFrame(screen());
    const std::string first = SentSoFar();
    ASSERT_EQ(first.find("\x1b[2J"), std::string::npos);
    ASSERT_EQ(::raise(signo), 0);
    PresentFrame(screen());
    const std::string bytes = CapturedBytes();
    const auto erase = bytes.find("\x1b[0m\x1b[H\x1b[2J");
    ASSERT_NE(erase, std::string::npos) << signo;
    EXPECT_EQ(bytes.rfind("\x1b[?25l", erase), 0u) << signo << ": the cursor is hidden again first";
    TerminalEmulator terminal = GarbledTerminal(25, 80);
    terminal.Feed(bytes.substr(erase));
    EXPECT_EQ(AllFaults(terminal), "") << signo;
    EXPECT_EQ(Differences(Cells(screen()), terminal), "") << signo;
  }
}

TEST_F(WriterTest, FramesLeaveTheHiddenCursorWhereNothingCanScrollIt) {
  InstallSignalHandlers();
  CaptureTerminal();
  PaintCompletionScreen(screen());  // the footer fills the last cell: a wrap would be pending there
  TerminalEmulator terminal(25, 80);
  for (const char* step : {"first frame", "redraw after a continue"}) {
    if (std::string_view(step) != "first frame") {
      ASSERT_EQ(::raise(SIGCONT), 0);
    }
    PresentFrame(screen());
    terminal.Feed(SentSoFar());
    EXPECT_FALSE(terminal.cursorVisible()) << step;
    EXPECT_EQ(terminal.cursorRow(), 0) << step;
    EXPECT_EQ(terminal.cursorColumn(), 0) << step;
    // Whatever line ends reach the terminal then (a shell's, an echo), the screen stays.
    terminal.Feed("\r\n\r\n\r\n");
    EXPECT_EQ(Differences(Cells(screen()), terminal), "") << step;
    terminal.Feed("\x1b[H");
  }
  CapturedBytes();
}

// A pseudo terminal of a given size for the writer to draw on as standard
// output's, in raw mode so that its bytes arrive as sent. It is not the test's
// controlling terminal: job control has no say in it.
class PtyCapture {
 public:
  PtyCapture(int rows, int columns) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(columns);
    if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) return;
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
  }
  ~PtyCapture() {
    ::close(slave_);
    ::close(master_);
  }
  PtyCapture(const PtyCapture&) = delete;
  PtyCapture& operator=(const PtyCapture&) = delete;
  bool open() const { return master_ >= 0; }
  /// The terminal for a screen to draw on.
  TerminalDevice Device() const { return DrawnOn(slave_, true); }
  /// What the writer sent since the last look.
  std::string Read() {
    std::string bytes;
    char buf[4096];
    for (ssize_t n; (n = ::read(master_, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<size_t>(n));
    return bytes;
  }
  /// The terminal resized, as a window manager does; the signal comes to the run.
  void Resize(int rows, int columns) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(columns);
    ::ioctl(master_, TIOCSWINSZ, &ws);
    ::raise(SIGWINCH);
  }

 private:
  int master_ = -1, slave_ = -1;
};

// The cells of two terminals that differ, one line each; "" when they show the same.
std::string CellDifferences(const TerminalEmulator& want, const TerminalEmulator& got) {
  std::string out;
  for (int r = 0; r < want.rows(); ++r) {
    for (int c = 0; c < want.columns(); ++c) {
      const EmulatedCell& w = want.At(r, c);
      const EmulatedCell& g = got.At(r, c);
      if (w.glyph == g.glyph && w.attr == g.attr) continue;
      out += "row " + std::to_string(r + 1) + " col " + std::to_string(c + 1) + ": want '" + w.glyph + "' " +
             std::to_string(w.attr) + ", shows '" + g.glyph + "' " + std::to_string(g.attr) + "\n";
    }
  }
  if (want.cursorRow() != got.cursorRow() || want.cursorColumn() != got.cursorColumn())
    out += "cursor at " + std::to_string(got.cursorRow()) + "," + std::to_string(got.cursorColumn()) + ", want " +
           std::to_string(want.cursorRow()) + "," + std::to_string(want.cursorColumn()) + "\n";
  if (want.cursorVisible() != got.cursorVisible()) out += "cursor visibility differs\n";
  return out;
}

// The screen an error report finds: frame, lines, the console cursor low in the viewport.
void PaintReportScreen(Screen& screen) {
  SetColours(screen, 15, 1);
  ClearViewport(screen);
  WriteAt(screen, 1, 1, std::string(80, 'H'), 0x4E);
  WriteAt(screen, 25, 1, std::string(80, 'F'), 0x4E);
  SetViewport(screen, 3, 24);
  for (int i = 0; i < 12; ++i)
    PrintLine(screen, "LINE " + std::to_string(i) + std::string(static_cast<size_t>(i * 6), '*'));
}

TEST_F(WriterTest, AResizeDuringTheKeyPromptOrJustBeforeTheEndIsDrawnAsARunAtThatSizeShowsIt) {
  InstallSignalHandlers();
  const std::string report = "\r\nPath/File access error in module FENLIMAR at address 1A2B:00C4\r\n";
  const std::string prompt = "\r\nHit any key to return to system";
  struct Size {
    int rows, columns;
  };
  for (const Size size : {Size{15, 60}, Size{25, 80}, Size{26, 80}, Size{40, 120}}) {
    for (const bool atTheEnd : {false, true}) {
      const std::string at = std::to_string(size.columns) + "x" + std::to_string(size.rows) +
                             (atTheEnd ? ", resized just before the end" : ", resized in the prompt");
      // A run that met the same report at that size, on a cleared terminal.
      TerminalEmulator want(size.rows, size.columns);
      want.Feed("\x1b[H\x1b[2J");
      {
        PtyCapture pty(size.rows, size.columns);
        ASSERT_TRUE(pty.open());
        test_.Renew(ConsoleLines::OnScreen, pty.Device());
        PaintReportScreen(screen());
        PresentFrame(screen());
        ASSERT_TRUE(WriteReport(screen(), report));
        ASSERT_TRUE(WriteReport(screen(), prompt));
        if (atTheEnd) RestoreTerminal(screen(), CursorAtEnd::BelowScreen);
        want.Feed(pty.Read());
      }
      ASSERT_EQ(AllFaults(want), "") << at;
      // A run at 80 x 25 resized then: what it shows from the redraw on, whatever was there.
      PtyCapture pty(25, 80);
      test_.Renew(ConsoleLines::OnScreen, pty.Device());
      PaintReportScreen(screen());
      PresentFrame(screen());
      ASSERT_TRUE(WriteReport(screen(), report));
      ASSERT_TRUE(WriteReport(screen(), prompt));
      pty.Read();
      pty.Resize(size.rows, size.columns);
      if (atTheEnd)
        RestoreTerminal(screen(), CursorAtEnd::BelowScreen);
      else
        PresentIfAsked(screen());  // as the prompt's wait does
      const std::string bytes = pty.Read();
      const auto redraw = bytes.find("\x1b[2J");
      ASSERT_NE(redraw, std::string::npos) << at;
      TerminalEmulator got = GarbledTerminal(size.rows, size.columns);
      got.Feed(bytes);
      EXPECT_EQ(AllFaults(got), "") << at;
      EXPECT_EQ(CellDifferences(want, got), "") << at;
      if (!atTheEnd) {
        EXPECT_TRUE(got.cursorVisible()) << at << ": the prompt's cursor";
      }
    }
  }
}

TEST_F(WriterTest, APauseSendsNothingUnlessARedrawIsAsked) {
  InstallSignalHandlers();
  CaptureTerminal();
  PaintCompletionScreen(screen());
  PresentFrame(screen());
  SentSoFar();
  PauseSeconds(screen(), 3);
  EXPECT_EQ(SentSoFar(), "");
  ASSERT_EQ(::raise(SIGWINCH), 0);
  PauseSeconds(screen(), 2);
  const std::string redraw = SentSoFar();
  EXPECT_NE(redraw.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(redraw.find("\x1b[2J"), redraw.rfind("\x1b[2J")) << "one redraw for one resize";
  CapturedBytes();
}

// A screen lets its terminal go when it goes, at whatever end: the descriptor opened for it is
// closed, so that the next run in the process starts from a terminal of its own.
TEST(ScreenEnd, AScreenThatGoesClosesTheTerminalItWasGiven) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  const int opened = ::dup(fds[1]);
  ::close(fds[1]);
  {
    StandardStreams streams;
    Screen screen(streams, ConsoleLines::OnScreen, {.fd = opened, .ownsFd = true});
    WriteAt(screen, 1, 1, "X", 0x07);
    PresentFrame(screen);  // drawn, and never restored
  }
  char buf[256];
  ssize_t n = 0;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) {
  }
  EXPECT_EQ(n, 0) << "the end of the pipe: no descriptor is left writing to it";
  ::close(fds[0]);
}

// A pipe for a test's standard output, read without waiting.
class StdoutPipe {
 public:
  StdoutPipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) ADD_FAILURE() << "no pipe";
    ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
  }
  ~StdoutPipe() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  StdoutPipe(const StdoutPipe&) = delete;
  StdoutPipe& operator=(const StdoutPipe&) = delete;
  /// The end standard output is written to.
  int WriteEnd() const { return fds_[1]; }
  /// What a reader of the pipe has been given so far.
  std::string Read() {
    std::string bytes;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds_[0], buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<size_t>(n));
    return bytes;
  }

 private:
  int fds_[2] = {-1, -1};
};

TEST_F(WriterTest, RedirectedLinesReachAPipeWithTheFramesWithoutAScreen) {
  StdoutPipe out;
  test_.Renew(ConsoleLines::ToStandardOutput, {}, out.WriteEnd());  // nowhere to draw: the frames still keep time
  PrintLine(screen(), "FIRST");
  PresentFrame(screen());
  EXPECT_EQ(out.Read(), "FIRST\r\n") << "written out before a pause";
  PrintLine(screen(), "SECOND");
  PresentIfDue(screen());
  EXPECT_EQ(out.Read(), "") << "not before a frame interval has passed";
  TestClock().nanoseconds += 80'000'000;
  PresentIfDue(screen());
  EXPECT_EQ(out.Read(), "SECOND\r\n") << "written out once a frame interval has passed";
}

}  // namespace
}  // namespace fenlimar::testing

namespace fenlimar::testing {
namespace {

// A property of the writer over random screens: the terminal that took every frame as a
// partial update since the first shows, cell for cell, what one redrawn from nothing on the
// last frame shows. Each frame writes runs of cells (any byte; an attribute from the run's
// few or any), some of them again with what they hold, at terminal sizes that cut the screen
// or exceed it.
TEST(WriterProperty, PartialUpdatesShowWhatAFullRedrawShows) {
  const TerminalSize sizes[] = {{25, 80}, {24, 80}, {15, 60}, {30, 100}, {3, 7}};
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    const TerminalSize size = sizes[seed % std::size(sizes)];
    ScreenBuffer next;
    TerminalEmulator partial(size.rows, size.columns);
    TerminalPicture shown;
    TerminalState state;
    std::uniform_int_distribution<int> cell(0, kScreenCells - 1), length(1, 120), byte(0, 255), runs(0, 12);
    // Attributes from a small set now and then, so that neighbours often share one.
    const std::uint8_t usual[] = {0x07, 0x1F, 0x4E, 0x5E, 0x5F};
    for (int frame = 0; frame < 30; ++frame) {
      for (int n = runs(rng); n > 0; --n) {
        const int from = cell(rng);
        const int to = std::min(kScreenCells, from + length(rng));
        const bool plain = byte(rng) < 160;
        const bool same = byte(rng) < 32;  // written again as it is: nothing to send
        for (int i = from; i < to; ++i) {
          next.written[static_cast<size_t>(i)] = true;
          if (same) continue;
          const auto attr =
              static_cast<std::uint8_t>(plain ? usual[static_cast<size_t>(byte(rng)) % std::size(usual)] : byte(rng));
          next.cells[static_cast<size_t>(i)] = static_cast<ScreenCell>(attr << 8 | byte(rng));
        }
      }
      std::string out;
      RenderFrame(next, size, shown, state, out);
      partial.Feed(out);
      ASSERT_EQ(AllFaults(partial), "") << "seed " << seed << ", frame " << frame;
    }
    TerminalEmulator full = GarbledTerminal(size.rows, size.columns);
    TerminalPicture forgotten;
    TerminalState unknown;
    std::string out;
    RenderRedraw(next, size, forgotten, unknown, out);
    full.Feed(out);
    ASSERT_EQ(AllFaults(full), "") << "seed " << seed;
    EXPECT_EQ(Differences(next, partial), "") << "seed " << seed;
    for (int r = 0; r < std::min(size.rows, kScreenRows); ++r) {
      for (int c = 0; c < std::min(size.columns, kScreenColumns); ++c) {
        if (!next.written[static_cast<size_t>(r * kScreenColumns + c)]) continue;
        ASSERT_EQ(partial.At(r, c).glyph, full.At(r, c).glyph) << "seed " << seed << " at " << r << "," << c;
        ASSERT_EQ(partial.At(r, c).attr, full.At(r, c).attr) << "seed " << seed << " at " << r << "," << c;
      }
    }
  }
}

}  // namespace
}  // namespace fenlimar::testing
