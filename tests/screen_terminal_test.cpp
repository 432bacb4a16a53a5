// The terminal writer, tested by replaying its bytes on a small terminal
// emulator onto the previous frame and comparing the result with the cells.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "screen/console.h"
#include "screen/direct_write.h"
#include "screen/popup.h"
#include "screen/screen_buffer.h"
#include "screen/terminal.h"
#include "screen/terminal_render.h"
#include "tests/screen_picture.h"
#include "tests/terminal_emulator.h"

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

// Renders the pending changes, feeds them to `terminal` and checks it shows the cells.
void ReplayAndCompare(TerminalEmulator& terminal, TerminalPicture& shown, TerminalState& state, const char* step) {
  std::string out;
  RenderFrame(Screen(), {terminal.rows(), terminal.columns()}, shown, state, out);
  terminal.Feed(out);
  EXPECT_EQ(AllFaults(terminal), "") << step;
  EXPECT_EQ(Differences(Screen(), terminal), "") << step;
}

class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetScreen();
    ResetPopups();
    InitConsole(false);
    OverrideTerminal(-1);
    OpenTerminal();
  }
  // Makes a pipe the terminal the writer draws on.
  void CaptureTerminal() {
    ASSERT_EQ(::pipe(capture_), 0);
    OverrideTerminal(capture_[1]);
    OpenTerminal();
  }
  // Ends the capture: everything the writer sent to the pipe.
  std::string CapturedBytes() {
    ::close(capture_[1]);
    OverrideTerminal(-1);
    return DrainAndClose(capture_[0]);
  }
  int capture_[2] = {-1, -1};
};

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
      {-1, 0x4E, "\x1b[0;93;41m"}, {-1, 0x1F, "\x1b[0;97;44m"}, {-1, 0x07, "\x1b[0;37;40m"},
      {-1, 0x0F, "\x1b[0;97;40m"}, {-1, 0x61, "\x1b[0;34;43m"}, {-1, 0x35, "\x1b[0;35;46m"},
      {-1, 0xCE, "\x1b[0;5;93;41m"}, {0x4E, 0x4F, "\x1b[97m"},  {0x4E, 0xCE, "\x1b[5m"},
      {0xCE, 0x4E, "\x1b[25m"},    {0x5F, 0x07, "\x1b[37;40m"}, {0x2E, 0x2E, ""},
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
  ReplayAndCompare(terminal, shown, state, "nothing written");
  SetColours(15, 1);
  ClearViewport();
  WriteAt(1, 1, std::string(80, 'H'), 0x4E);
  WriteAt(25, 1, std::string(80, 'F'), 0x4E);  // ends in the last cell: a wrap is pending
  ReplayAndCompare(terminal, shown, state, "frame");
  SetViewport(3, 24);
  for (int i = 0; i < 30; ++i) PrintLine("LINE " + std::to_string(i) + std::string(static_cast<size_t>(i * 3), '*'));
  ReplayAndCompare(terminal, shown, state, "scrolled");
  OpenPopup(10, 20, 5, 40, 0x5F, 1, 2, 0);
  WriteAt(11, 28, "Searching Callers File", 0x5E);
  WriteAt(3, 78, "ABCD", 0xCE);
  ReplayAndCompare(terminal, shown, state, "window");
  WriteAt(13, 31, "  123", 0x5E);
  std::string out;
  RenderFrame(Screen(), {25, 80}, shown, state, out);
  // Only the three changed cells: one move, one colour change, three glyphs.
  EXPECT_LE(out.size(), 24u) << out;
  EXPECT_NE(out.find("123"), std::string::npos) << out;
  terminal.Feed(out);
  ClosePopup();
  ReplayAndCompare(terminal, shown, state, "closed");
  out.clear();
  RenderFrame(Screen(), {25, 80}, shown, state, out);
  EXPECT_EQ(out, "") << "nothing changed";
}

TEST_F(WriterTest, CellBytesNeverReachTheTerminalAsControls) {
  TerminalEmulator terminal(25, 80);
  TerminalPicture shown;
  TerminalState state;
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  WriteAt(1, 1, all, 0x1F);
  WriteAt(5, 1, "\x1b[2J\x1b[H\x1b]0;title\x07\x1b[31mRED\x9b" "5n\r\n\x08\x7f", 0x07);
  WriteAt(7, 70, "\x1b[10;10H\x1b[?25h\x1b" "c", 0x4E);
  ReplayAndCompare(terminal, shown, state, "hostile cells");
  std::string out;
  PutCell(24 * 80 + 79, MakeCell(0x1B, 0x07));
  RenderFrame(Screen(), {25, 80}, shown, state, out);
  EXPECT_EQ(out.find("\x1b\x1b"), std::string::npos);
  terminal.Feed(out);
  EXPECT_EQ(terminal.At(24, 79).glyph, "←");
}

TEST_F(WriterTest, OnlyThePartThatFitsIsDrawnAndNothingBeyond80x25) {
  for (auto [rows, columns] : {std::pair{20, 60}, std::pair{25, 80}, std::pair{30, 100}, std::pair{1, 1}}) {
    SetUp();
    TerminalEmulator terminal(rows, columns);
    TerminalPicture shown;
    TerminalState state;
    Fill('x', 0x1F);
    WriteAt(25, 1, std::string(80, 'F'), 0x4E);
    for (int r = 1; r <= 25; ++r) WriteAt(r, 80, "E", 0x2F);
    ReplayAndCompare(terminal, shown, state, "full screen");
    for (int r = 0; r < rows; ++r) {
      for (int c = 80; c < columns; ++c) ASSERT_EQ(terminal.At(r, c).glyph, "#") << r << "," << c;
    }
    for (int r = 25; r < rows; ++r) EXPECT_EQ(terminal.At(r, 0).glyph, "#") << r;
  }
}

TEST_F(WriterTest, RunOfTheWriterHidesThenShowsTheCursorAtTheConsoleCursor) {
  CaptureTerminal();
  SetColours(15, 1);
  ClearViewport();
  PrintLine("ONE");
  PrintLine(std::string(80, 'T'));
  PresentFrame();
  RestoreTerminal();
  const std::string bytes = CapturedBytes();
  EXPECT_EQ(bytes.rfind("\x1b[?25l", 0), 0u) << "hidden before the first cell";
  TerminalEmulator terminal(25, 80);
  terminal.Feed(bytes);
  EXPECT_EQ(AllFaults(terminal), "");
  EXPECT_EQ(Differences(Screen(), terminal), "");
  EXPECT_TRUE(terminal.cursorVisible());
  EXPECT_TRUE(terminal.defaultRendition());
  EXPECT_EQ(terminal.cursorRow(), 2);
  EXPECT_EQ(terminal.cursorColumn(), 0);
}

TEST_F(WriterTest, ReportPreparationPutsTheCursorAtTheConsoleCursorInPlainColours) {
  CaptureTerminal();
  SetColours(15, 1);
  ClearViewport();
  PrintLine("A LINE");
  WriteAt(20, 40, "ELSEWHERE", 0x5E);
  PrepareTerminalForReport();
  const std::string report = "\r\nFile not found";
  ASSERT_EQ(::write(capture_[1], report.data(), report.size()), static_cast<ssize_t>(report.size()));
  RestoreTerminal();
  const std::string bytes = CapturedBytes();
  TerminalEmulator terminal(25, 80);
  terminal.Feed(bytes);
  EXPECT_EQ(AllFaults(terminal), "");
  EXPECT_EQ(terminal.At(2, 0).glyph, "F") << "the report starts on the line after the console cursor's row";
  EXPECT_EQ(terminal.At(2, 0).attr, -1);
  EXPECT_EQ(terminal.cursorRow(), 2) << "the report's end keeps the cursor";
  EXPECT_EQ(terminal.cursorColumn(), 14);
  EXPECT_TRUE(terminal.cursorVisible());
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
  OverrideTerminal(fds[1]);
  OpenTerminal();
  for (int i = 0; i < kScreenCells; ++i) PutCell(i, MakeCell(static_cast<std::uint8_t>(0xB0 + i % 3), static_cast<std::uint8_t>(i % 128)));
  PresentFrame();
  RestoreTerminal();
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  OverrideTerminal(-1);
  EXPECT_GT(bytes.size(), 8192u);
  TerminalEmulator terminal(25, 80);
  terminal.Feed(bytes);
  EXPECT_EQ(AllFaults(terminal), "");
  EXPECT_EQ(Differences(Screen(), terminal), "");
}

TEST_F(WriterTest, GrowingWindowReachesTheTerminalRectangleByRectangle) {
  CaptureTerminal();
  Fill('.', 0x1F);
  PresentFrame();
  OpenPopup(10, 20, 5, 40, 0x5F, 1, 2, 1);
  PresentFrame();
  const std::string bytes = CapturedBytes();
  TerminalEmulator terminal(25, 80);
  terminal.Feed(bytes);
  EXPECT_EQ(Differences(Screen(), terminal), "");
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

}  // namespace
}  // namespace fenlimar::testing
