// Pop-up windows: the two windows of the run cell by cell, refusals that leave
// the screen alone, how many windows the room takes, nesting, the frame
// styles, the shadow sides and the growing rectangles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/direct_write.h"
#include "screen/popup.h"
#include "screen/screen_buffer.h"
#include "tests/fake_clock.h"
#include "tests/screen_picture.h"
#include "tests/test_support.h"

namespace fenlimar::testing {
namespace {

const AttrLegend kLegend = {{0x1F, 'b'}, {0x5F, 'M'}, {0x5E, 'm'}, {0x2E, 'G'}, {0x2F, 'W'}, {0x07, 's'}, {0x70, 'i'}};

using Args = PopupWindow;

class PopupTest : public ::testing::Test {
 protected:
  void SetUp() override { TestClock().millisecondsSlept = 0; }
  // A new screen, as a run starts with.
  void Renew() {
    test_.Renew();
    SetUp();
  }
  Screen& screen() { return test_.screen(); }
  void Open(const Args& a) { OpenPopup(screen(), a); }
  // Closes the windows open, last first, until a close gives nothing back; gives how many did.
  int CloseAll() {
    int closed = 0;
    for (ScreenBuffer before = Cells(screen());; before = Cells(screen())) {
      ClosePopup(screen());
      if (Cells(screen()).cells == before.cells) return closed;
      ++closed;
    }
  }
  TestScreen test_;
};

TEST_F(PopupTest, SearchWindowCellByCell) {
  Fill(screen(), '.', 0x1F);
  const ScreenBuffer before = Cells(screen());
  Open({10, 20, 5, 40, 0x5F, 1, 2, 0});
  const std::string dots(43, '.');
  const std::string line38 = [] {
    std::string s;
    for (int i = 0; i < 38; ++i) s += "─";
    return s;
  }();
  const std::string blank38(38, ' ');
  EXPECT_EQ(Picture(Cells(screen()), 9, 19, 16, 61, kLegend),
            Expected({dots, ".┌" + line38 + "┐..", ".│" + blank38 + "│ .", ".│" + blank38 + "│ .",
                      ".│" + blank38 + "│ .", ".└" + line38 + "┘ .", ".." + std::string(40, ' ') + ".", dots},
                     {std::string(43, 'b'), "b" + std::string(40, 'M') + "bb", "b" + std::string(40, 'M') + "sb",
                      "b" + std::string(40, 'M') + "sb", "b" + std::string(40, 'M') + "sb",
                      "b" + std::string(40, 'M') + "sb", "bb" + std::string(40, 's') + "b", std::string(43, 'b')}));
  EXPECT_EQ(TestClock().millisecondsSlept, 0);
  // Closed, it gives back every cell it covered, the shadow's too.
  ClosePopup(screen());
  EXPECT_EQ(Cells(screen()).cells, before.cells);
  EXPECT_EQ(Cells(screen()).written, before.written);
}

TEST_F(PopupTest, CompletionWindowWithItsText) {
  Fill(screen(), ' ', 0x1F);
  Open({5, 5, 5, 40, 0x2E, 1, 2, 0});
  WriteAt(screen(), 7, 15, "Program Completed", 0x2F);
  std::string line38;
  for (int i = 0; i < 38; ++i) line38 += "─";
  const std::string b43(43, ' ');
  EXPECT_EQ(Picture(Cells(screen()), 4, 4, 11, 46, kLegend),
            Expected({b43, " ┌" + line38 + "┐  ", " │" + std::string(38, ' ') + "│  ",
                      " │         Program Completed            │  ", " │" + std::string(38, ' ') + "│  ",
                      " └" + line38 + "┘  ", b43, b43},
                     {std::string(43, 'b'), "b" + std::string(40, 'G') + "bb", "b" + std::string(40, 'G') + "sb",
                      "b" + std::string(10, 'G') + std::string(17, 'W') + std::string(13, 'G') + "sb",
                      "b" + std::string(40, 'G') + "sb", "b" + std::string(40, 'G') + "sb",
                      "bb" + std::string(40, 's') + "b", std::string(43, 'b')}));
}

TEST_F(PopupTest, LeftShadowAtColumnTwoReachesColumnOne) {
  Fill(screen(), '.', 0x1F);
  Open({3, 2, 3, 4, 0x70, 1, 1, 0});
  EXPECT_EQ(Picture(Cells(screen()), 2, 1, 7, 7, kLegend),
            Expected({".......", ".┌──┐..", " │  │..", " └──┘..", "    ...", "......."},
                     {"bbbbbbb", "biiiibb", "siiiibb", "siiiibb", "ssssbbb", "bbbbbbb"}));
}

TEST_F(PopupTest, FrameStyles) {
  const std::vector<std::vector<std::string>> styles = {
      {"   ", "   ", "   "}, {"┌─┐", "│ │", "└─┘"}, {"╔═╗", "║ ║", "╚═╝"}, {"╒═╕", "│ │", "╘═╛"}, {"╓─╖", "║ ║", "╙─╜"},
      {"╤═╤", "│ │", "╘═╛"}, {"╦═╦", "║ ║", "╚═╝"}, {"┬─┬", "│ │", "└─┘"}, {"╥─╥", "║ ║", "╙─╜"},
  };
  for (int style = 0; style <= 8; ++style) {
    Renew();
    Fill(screen(), '.', 0x1F);
    Open({1, 1, 1, 2, 0x70, style, 0, 0});  // Height 1 and Width 2 at 1,1: rows 1 to 3, columns 2 to 4
    EXPECT_EQ(
        Picture(Cells(screen()), 1, 1, 4, 5, kLegend),
        Expected({"." + styles[static_cast<size_t>(style)][0] + ".", "." + styles[static_cast<size_t>(style)][1] + ".",
                  "." + styles[static_cast<size_t>(style)][2] + ".", "....."},
                 {"biiib", "biiib", "biiib", "bbbbb"}))
        << "style " << style;
  }
}

TEST_F(PopupTest, ArgumentsThatCountAsOthers) {
  struct Case {
    Args given, same;
  };
  const Case cases[] = {
      {{10, 20, 5, 40, 0x5F, 9, 2, 0}, {10, 20, 5, 40, 0x5F, 1, 2, 0}},    // style 9 draws style 1
      {{10, 20, 5, 40, 0x5F, 257, 2, 0}, {10, 20, 5, 40, 0x5F, 1, 2, 0}},  // low 8 bits
      {{266, 20, 5, 40, 0x5F, 1, 2, 0}, {10, 20, 5, 40, 0x5F, 1, 2, 0}},
      {{10, 20, 5, 40, 0x5F, 1, 3, 0}, {10, 20, 5, 40, 0x5F, 1, 0, 0}},  // shadow 3: none
      {{0, 20, 5, 40, 0x5F, 1, 2, 0}, {1, 20, 5, 40, 0x5F, 1, 2, 0}},    // row 0 is row 1
      {{10, 0, 5, 40, 0x5F, 1, 1, 0}, {10, 2, 5, 40, 0x5F, 1, 1, 0}},    // col 0 and 1 are col 2
      {{10, 1, 5, 40, 0x5F, 1, 1, 0}, {10, 2, 5, 40, 0x5F, 1, 1, 0}},
      {{10, 20, 2, 0, 0x5F, 1, 2, 0}, {10, 20, 3, 3, 0x5F, 1, 2, 0}},    // sizes below 3 are 3
      {{10, 20, 5, 40, 0x5F, 1, 2, 1}, {10, 20, 5, 40, 0x5F, 1, 2, 0}},  // growing ends as the whole window
  };
  for (const Case& c : cases) {
    Renew();
    FillPattern(screen());
    const ScreenBuffer pattern = Cells(screen());
    Open(c.same);
    const ScreenBuffer expected = Cells(screen());
    Renew();
    FillPattern(screen());
    Open(c.given);
    EXPECT_EQ(Cells(screen()).cells, expected.cells)
        << c.given.row << "," << c.given.column << " style " << c.given.style;
    // It saved what the other saves: its close gives the pattern back.
    EXPECT_EQ(CloseAll(), 1);
    EXPECT_EQ(Cells(screen()).cells, pattern.cells) << c.given.row << "," << c.given.column;
  }
}

TEST_F(PopupTest, EdgesOfTheScreenAcceptedOrRefused) {
  struct Case {
    Args args;
    bool accepted;
  };
  const Case cases[] = {
      {{20, 10, 4, 10, 0x70, 1, 0, 0}, true},   {{20, 10, 5, 10, 0x70, 1, 0, 0}, false},
      {{5, 40, 3, 39, 0x70, 1, 0, 0}, true},    {{5, 40, 3, 40, 0x70, 1, 0, 0}, false},
      {{5, 1, 3, 77, 0x70, 1, 0, 0}, true},     {{5, 2, 3, 77, 0x70, 1, 2, 0}, true},
      {{5, 1, 3, 78, 0x70, 1, 0, 0}, false},    {{5, 2, 3, 78, 0x70, 1, 0, 0}, false},
      {{255, 10, 3, 10, 0x70, 1, 0, 0}, false}, {{10, 255, 3, 10, 0x70, 1, 0, 0}, false},
  };
  for (const Case& c : cases) {
    Renew();
    FillPattern(screen());
    const ScreenBuffer before = Cells(screen());
    Open(c.args);
    const bool changed = Cells(screen()).cells != before.cells;
    EXPECT_EQ(changed, c.accepted) << c.args.row << "," << c.args.column << " " << c.args.height << "x" << c.args.width;
    // A refused window is not on the stack: there is nothing to close.
    EXPECT_EQ(CloseAll(), c.accepted ? 1 : 0);
    EXPECT_EQ(Cells(screen()).cells, before.cells);
  }
  // The accepted extremes: bottom frame row 23, right frame column 78.
  Renew();
  Open({20, 10, 4, 10, 0x70, 1, 0, 0});
  Open({5, 40, 3, 39, 0x70, 1, 0, 0});
  EXPECT_EQ(CellAt(screen(), 22 * 80 + 9) & 0xFF, 0xC0);
  EXPECT_EQ(CellAt(screen(), 4 * 80 + 77) & 0xFF, 0xBF);
}

TEST_F(PopupTest, SeventeenthWindowIsRefusedAndTheNextCloseTakesTheSixteenth) {
  FillPattern(screen());
  const ScreenBuffer pattern = Cells(screen());
  ScreenBuffer afterFifteen;
  for (int i = 1; i <= 16; ++i) {
    Open({10, 20, 5, 40, 0x5F, 1, 2, 0});
    if (i == 15) afterFifteen = Cells(screen());
  }
  const ScreenBuffer before = Cells(screen());
  Open({3, 5, 5, 40, 0x2E, 2, 1, 0});  // as large, elsewhere: any change would show
  EXPECT_EQ(Cells(screen()).cells, before.cells);
  ClosePopup(screen());
  EXPECT_EQ(Cells(screen()).cells, afterFifteen.cells);
  // Fifteen more closes give the screen back as it was; the refused one was never open, and
  // a further close has nothing to give back.
  for (int i = 0; i < 15; ++i) ClosePopup(screen());
  EXPECT_EQ(Cells(screen()).cells, pattern.cells);
  EXPECT_EQ(CloseAll(), 0);
}

TEST_F(PopupTest, LargestWindowFitsTwice) {
  FillPattern(screen());
  const ScreenBuffer pattern = Cells(screen());
  Open({1, 2, 23, 77, 0x70, 2, 2, 0});  // 6 + 2 x 24 x 78 = 3,750 bytes of the room
  Open({1, 2, 23, 77, 0x1F, 1, 2, 0});
  const ScreenBuffer before = Cells(screen());
  Open({1, 2, 23, 77, 0x5F, 1, 2, 0});
  EXPECT_EQ(Cells(screen()).cells, before.cells);
  EXPECT_EQ(CloseAll(), 2);
  EXPECT_EQ(Cells(screen()).cells, pattern.cells);
}

TEST_F(PopupTest, NestedWindowsCloseInReverseOrder) {
  FillPattern(screen());
  const ScreenBuffer s0 = Cells(screen());
  Open({4, 10, 8, 30, 0x5F, 1, 2, 0});
  const ScreenBuffer s1 = Cells(screen());
  Open({7, 20, 10, 40, 0x2E, 2, 1, 0});
  EXPECT_NE(Cells(screen()).cells, s1.cells);
  ClosePopup(screen());
  EXPECT_EQ(Cells(screen()).cells, s1.cells);
  ClosePopup(screen());
  EXPECT_EQ(Cells(screen()).cells, s0.cells);
  for (int i = 0; i < 3; ++i) ClosePopup(screen());  // an empty stack: nothing changes
  EXPECT_EQ(Cells(screen()).cells, s0.cells);
}

// Screen rows and columns from 1, as the expectations are written.
std::vector<std::string> ScreenRects(const GrowingSteps& steps) {
  std::vector<std::string> out;
  for (int i = 0; i < steps.count; ++i) {
    const CellRect& r = steps.rects[static_cast<size_t>(i)];
    out.push_back(std::to_string(r.top + 1) + "-" + std::to_string(r.bottom + 1) + " x " + std::to_string(r.left + 1) +
                  "-" + std::to_string(r.right + 1));
  }
  return out;
}

TEST(GrowingRectangles, TheTwoExamplesAndTheSmallestWindows) {
  // Row 10, Col 20, 5 × 40.
  EXPECT_EQ(ScreenRects(GrowingRectangles({9, 19, 13, 58})),
            (std::vector<std::string>{"11-13 x 38-41", "11-13 x 35-44", "11-13 x 32-47", "11-13 x 29-50",
                                      "11-13 x 26-53", "11-13 x 23-56"}));
  // Row 3, Col 10, 12 × 60: the rows stop growing at the fifth, the columns at the tenth.
  EXPECT_EQ(ScreenRects(GrowingRectangles({2, 9, 13, 68})),
            (std::vector<std::string>{"8-9 x 38-41", "7-10 x 35-44", "6-11 x 32-47", "5-12 x 29-50", "4-13 x 26-53",
                                      "4-13 x 23-56", "4-13 x 20-59", "4-13 x 17-62", "4-13 x 14-65", "4-13 x 11-68"}));
  EXPECT_EQ(ScreenRects(GrowingRectangles({4, 4, 7, 9})), (std::vector<std::string>{"6-7 x 6-9"}));  // 4 × 6
  const GrowingSteps largest = GrowingRectangles({0, 1, 22, 77});                                    // 23 × 77
  ASSERT_EQ(largest.count, 12);
  EXPECT_EQ(largest.rects[11], (CellRect{1, 4, 21, 74}));
  EXPECT_EQ(GrowingRectangles({4, 4, 7, 8}).count, 0);  // 4 × 5
  EXPECT_EQ(GrowingRectangles({4, 4, 6, 9}).count, 0);  // 3 × 6
}

TEST_F(PopupTest, GrowingWaitsBetweenEachTwoRectangles) {
  Open({10, 20, 5, 40, 0x5F, 1, 2, 1});
  const int perStep = TestClock().millisecondsSlept / 5;  // six rectangles, five waits
  EXPECT_GT(perStep, 0);
  EXPECT_EQ(TestClock().millisecondsSlept, 5 * perStep);
  Renew();
  Open({5, 5, 4, 6, 0x5F, 1, 2, 1});  // one rectangle: no wait
  EXPECT_EQ(TestClock().millisecondsSlept, 0);
}

}  // namespace
}  // namespace fenlimar::testing
