// The console: colours, viewport, printing with the pending wrap, scrolling of
// the viewport's rows only, and the redirection rule.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "runtime/error_report.h"
#include "runtime/standard_output.h"
#include "screen/console.h"
#include "screen/direct_write.h"
#include "screen/screen_buffer.h"
#include "tests/screen_picture.h"
#include "tests/test_support.h"

namespace fenlimar::testing {
namespace {

// Console calls are made on a test screen and the resulting cells compared, mostly as whole rows
// of glyphs and attribute letters. The fixture holds the screen, paints a header and footer around
// the printing area, and brings the real row and the expected row into the same text form.
// Painting comes before the viewport is narrowed, because the clear reaches only the viewport's
// rows. The last test instead runs a plain model in step with the console, so colours, cursor and
// band have to change in both together.
const AttrLegend kLegend = {{0x1F, 'b'}, {0x4E, 'R'}, {0x0F, 'k'}, {0x07, 'g'}};

class ConsoleTest : public ::testing::Test {
 protected:
  Screen& screen() { return test_.screen(); }
  // The run's frame: blue console, header rows 1 and 2, footer row 25.
  void PaintFrame() {
    SetColours(screen(), 15, 1);
    // The clear comes first because it would wipe header rows 1 and 2. The direct writes carry
    // their own attribute, so lines printed later still use 15 on 1, which is 1Fh and shows as
    // 'b'.
    ClearViewport(screen());
    WriteAt(screen(), 1, 1, std::string(80, 'H'), 0x4E);
    WriteAt(screen(), 2, 1, std::string(80, 'h'), 0x4E);
    WriteAt(screen(), 25, 1, std::string(80, 'F'), 0x4E);
  }
  std::string Row(int row) { return Picture(Cells(screen()), row, 1, row, 80, kLegend); }
  static std::string RowOf(const std::string& text, char attr) {
    std::string padded = text;
    padded.resize(80, ' ');
    return padded + "  " + std::string(80, attr) + "\n";
  }
  TestScreen test_;
};

TEST_F(ConsoleTest, TwentyTwoLinesScrollTheViewportOnlyAndLeaveItsLastRowBlank) {
  PaintFrame();
  SetViewport(screen(), 3, 24);
  for (int i = 1; i <= 22; ++i) PrintLine(screen(), "LINE " + std::to_string(i));
  EXPECT_EQ(Row(1), RowOf(std::string(80, 'H'), 'R'));
  EXPECT_EQ(Row(2), RowOf(std::string(80, 'h'), 'R'));
  EXPECT_EQ(Row(25), RowOf(std::string(80, 'F'), 'R'));
  // The end of line 22 on row 24 moved the cursor below the viewport: one scroll.
  for (int row = 3; row <= 23; ++row) EXPECT_EQ(Row(row), RowOf("LINE " + std::to_string(row - 1), 'b')) << row;
  EXPECT_EQ(Row(24), RowOf("", 'b'));
  EXPECT_EQ(CursorPosition(screen()).row, 24);
  EXPECT_EQ(CursorPosition(screen()).column, 1);
  PrintLine(screen(), "LINE 23");
  EXPECT_EQ(Row(3), RowOf("LINE 3", 'b'));
  EXPECT_EQ(Row(23), RowOf("LINE 23", 'b'));
  EXPECT_EQ(Row(1), RowOf(std::string(80, 'H'), 'R'));
  EXPECT_EQ(Row(25), RowOf(std::string(80, 'F'), 'R'));
}

TEST_F(ConsoleTest, LineLengthsAroundTheRowWidth) {
  struct Case {
    int length;
    int nextRow;  // where the following line starts
  };
  // A full row only leaves a wrap pending, and the line's end uses it up: 80 characters stay on
  // row 3 and the next line starts on row 4, not 5. The 81st character takes the wrap, so the next
  // line starts on row 5.
  for (const Case c : {Case{0, 4}, Case{79, 4}, Case{80, 4}, Case{81, 5}, Case{160, 5}, Case{161, 6}}) {
    test_.Renew();
    PaintFrame();
    SetViewport(screen(), 3, 24);
    std::string text;
    for (int i = 0; i < c.length; ++i) text += static_cast<char>('A' + i % 26);
    PrintLine(screen(), text);
    EXPECT_EQ(CursorPosition(screen()).row, c.nextRow) << c.length;
    EXPECT_EQ(CursorPosition(screen()).column, 1) << c.length;
    for (int row = 3; row < c.nextRow; ++row) {
      const std::string part = text.substr(static_cast<size_t>((row - 3) * 80), 80);
      EXPECT_EQ(Row(row), RowOf(part, 'b')) << c.length;
    }
    PrintLine(screen(), "NEXT");
    EXPECT_EQ(Row(c.nextRow), RowOf("NEXT", 'b')) << c.length;
  }
}

TEST_F(ConsoleTest, ExactRowOnTheLastViewportRowScrollsOnce) {
  PaintFrame();
  SetViewport(screen(), 3, 24);
  // These fill rows 3 to 23 and leave the cursor on row 24. If the pending wrap and the line's end
  // each scrolled, the W row would finish on row 22 instead of 23.
  for (int i = 0; i < 21; ++i) PrintLine(screen(), "x");
  PrintLine(screen(), std::string(80, 'W'));  // on row 24, wrap pending at column 81
  EXPECT_EQ(Row(23), RowOf(std::string(80, 'W'), 'b'));
  EXPECT_EQ(Row(24), RowOf("", 'b'));
  EXPECT_EQ(Row(2), RowOf(std::string(80, 'h'), 'R'));
}

TEST_F(ConsoleTest, DirectWritesLeaveCursorAndColoursAlone) {
  PaintFrame();
  SetViewport(screen(), 3, 24);
  PrintLine(screen(), "ONE");
  WriteAt(screen(), 10, 5, "ELSEWHERE", 0x5E);
  PrintLine(screen(), "TWO");
  EXPECT_EQ(Row(4), RowOf("TWO", 'b'));
}

TEST_F(ConsoleTest, ColoursGiveTheAttributeAndRejectOutOfRange) {
  struct Case {
    int fg, bg, attr;
  };
  // The background keeps its low three bits, and a foreground of 16 or more sets the top bit: 31
  // on 1 is 0Fh + 10h + 80h = 9Fh, and background 9 counts as 1.
  for (const Case c : {Case{15, 1, 0x1F}, Case{15, 0, 0x0F}, Case{14, 4, 0x4E}, Case{31, 1, 0x9F}, Case{16, 0, 0x80},
                       Case{15, 9, 0x1F}}) {
    SetColours(screen(), c.fg, c.bg);
    ClearViewport(screen());
    EXPECT_EQ(Cells(screen()).cells[0], MakeCell(' ', static_cast<std::uint8_t>(c.attr))) << c.fg << "," << c.bg;
  }
  // Each pair is one step outside a limit: foreground 0 to 31, background 0 to 15.
  for (auto [fg, bg] : {std::pair{32, 0}, std::pair{-1, 0}, std::pair{0, 16}, std::pair{0, -1}}) {
    EXPECT_THROW(SetColours(screen(), fg, bg), RunError) << fg << "," << bg;
  }
}

TEST_F(ConsoleTest, ViewportRejectsRowsOffTheScreen) {
  for (auto [top, bottom] : {std::pair{0, 24}, std::pair{5, 4}, std::pair{3, 26}}) {
    EXPECT_THROW(SetViewport(screen(), top, bottom), RunError) << top << "," << bottom;
  }
  // A viewport of a single row is valid, and setting it moves the cursor to its top row.
  SetViewport(screen(), 25, 25);
  EXPECT_EQ(CursorPosition(screen()).row, 25);
}

TEST_F(ConsoleTest, ClearOfTheWholeScreenAfterResetReachesRow25) {
  PaintFrame();
  // A new screen's viewport ends at row 24, so without this reset the clear would leave the footer
  // standing.
  ResetViewport(screen());
  SetColours(screen(), 15, 0);
  ClearViewport(screen());
  for (int row : {1, 13, 25}) EXPECT_EQ(Row(row), RowOf("", 'k'));
  EXPECT_EQ(CursorPosition(screen()).row, 1);
}

TEST_F(ConsoleTest, FailureScreenKeepsRow25Unwritten) {
  SetColours(screen(), 15, 0);
  ClearViewport(screen());
  PrintLine(screen(), "Command Line Error - Callers File Not Found");
  PrintLine(screen(), "Program Terminated");
  EXPECT_EQ(Row(2), RowOf("Program Terminated", 'k'));
  // Five blanks are three empty glyphs and the two separators; the dashes mark cells never
  // written.
  EXPECT_EQ(Picture(Cells(screen()), 25, 1, 25, 3, kLegend), "     ---\n");
  EXPECT_EQ(CursorPosition(screen()).row, 3);
}

TEST_F(ConsoleTest, RedirectedLinesGoToStandardOutputAndTheScreenStaysBlank) {
  ScratchDir dir;
  const std::string path = dir.File("out");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  test_.Renew(ConsoleLines::ToStandardOutput, {}, fd);
  PaintFrame();
  SetViewport(screen(), 3, 24);  // does nothing: the cursor stays where the clear put it
  EXPECT_EQ(CursorPosition(screen()).row, 1);
  // Redirected text is not wrapped at 80: the 90 characters stay one line, and the empty line adds
  // just its CR LF.
  PrintLine(screen(), std::string(90, 'L'));
  PrintLine(screen(), "");
  // The flush has to come before the descriptor is closed, or lines still held back could not
  // reach the file.
  test_.streams().FlushStdout();
  ::close(fd);
  EXPECT_EQ(ReadFile(path), std::string(90, 'L') + "\r\n\r\n");
  // Only printed lines are redirected; direct writes and clears still change the cells.
  EXPECT_EQ(Row(1), RowOf(std::string(80, 'H'), 'R'));
  for (int row = 3; row <= 24; ++row) EXPECT_EQ(Row(row), RowOf("", 'b')) << row;
}

// The viewport's scroll is deferred; every reader must still see the cells a
// plain row-by-row scroll gives. A straightforward model is run beside it.
struct PlainScreen {
  ScreenBuffer s;
  void Put(int i, ScreenCell c) {
    s.cells[static_cast<size_t>(i)] = c;
    s.written[static_cast<size_t>(i)] = true;
  }
};

TEST_F(ConsoleTest, DeferredScrollMatchesPlainScrollForEveryReader) {
  PlainScreen model;
  // Rows and columns count from 1. Column 81 stands for a pending wrap.
  int top = 3, bottom = 24, row = 3, column = 1;
  std::uint8_t attr = 0x1F;
  auto modelNewLine = [&] {
    column = 1;
    if (row < bottom) {
      ++row;
      return;
    }
    // Rows are copied from the top down, so each is read before it is overwritten. The written
    // flags move along, since this test never clears the screen first.
    for (int y = top; y < bottom; ++y) {
      for (int x = 0; x < 80; ++x) {
        const auto to = static_cast<size_t>((y - 1) * 80 + x), from = to + 80;
        model.s.cells[to] = model.s.cells[from];
        model.s.written[to] = model.s.written[from];
      }
    }
    for (int x = 0; x < 80; ++x) model.Put((bottom - 1) * 80 + x, MakeCell(' ', attr));
  };
  auto modelPrint = [&](const std::string& text) {
    for (unsigned char ch : text) {
      // The wrap is taken only when another character arrives, so an 80-character line ends with
      // one new line, not two.
      if (column > 80) modelNewLine();
      model.Put((row - 1) * 80 + column - 1, MakeCell(ch, attr));
      ++column;
    }
    modelNewLine();
  };
  SetColours(screen(), 15, 1);
  SetViewport(screen(), 3, 24);
  for (int i = 0; i < 400; ++i) {
    std::string text;
    for (int k = 0; k < (i * 37) % 171; ++k) text += static_cast<char>('!' + (i + k) % 90);
    if (i % 7 == 2) {
      // Colours that change between lines that are drawn only when looked at.
      const bool red = i % 14 == 2;
      SetColours(screen(), red ? 14 : 15, red ? 4 : 1);
      attr = red ? 0x4E : 0x1F;
    }
    // Lines 150 to 229 and 300 to 379 are printed with hardly a look at the
    // screen between them: far more than the band's rows.
    const bool looks = (i < 150 || i >= 230) && (i < 300 || i >= 380);
    if (!looks) text.resize(std::min<size_t>(text.size(), 80));  // a longer line looks on the way
    PrintLine(screen(), text);
    modelPrint(text);
    if (looks && i % 11 == 5) {
      // A direct write into and around the scrolled rows, through the deferred state.
      const std::string note = "W" + std::to_string(i);
      // Rows 2 to 25 take in the rows just outside the band. The note starts at column 70 at most
      // and has up to four characters, so it never wraps.
      const int at = 2 + i % 24;
      WriteAt(screen(), at, 1 + i % 70, note, 0x5E);
      for (size_t k = 0; k < note.size(); ++k)
        model.Put((at - 1) * 80 + i % 70 + static_cast<int>(k), MakeCell(static_cast<std::uint8_t>(note[k]), 0x5E));
    }
    if (looks && i % 29 == 3) {
      const int index = (3 + i % 20) * 80 + i % 80;
      ASSERT_EQ(CellAt(screen(), index), model.s.cells[static_cast<size_t>(index)]) << "line " << i;
    }
    if (i == 250) {
      // Another band while a scroll is pending.
      top = 5, bottom = 10, row = 5, column = 1;
      // Setting the band puts the cursor on its top row, hence the model's reset. Rows 3, 4 and 11
      // to 24 stop scrolling here and must keep what the earlier scrolls gave them.
      SetViewport(screen(), 5, 10);
    }
    if (i % 97 == 96) {
      ASSERT_EQ(Cells(screen()).cells, model.s.cells) << "line " << i;
      ASSERT_EQ(Cells(screen()).written, model.s.written) << "line " << i;
    }
  }
  EXPECT_EQ(Cells(screen()).cells, model.s.cells);
  EXPECT_EQ(CursorPosition(screen()).row, row);
}

}  // namespace
}  // namespace fenlimar::testing
