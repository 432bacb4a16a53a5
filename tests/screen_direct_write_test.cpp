// WriteAt: where a text lands for every kind of row and column, and that it
// never runs past the screen's last cell.
#include <gtest/gtest.h>

#include <string>

#include "screen/direct_write.h"
#include "screen/screen_buffer.h"
#include "tests/screen_picture.h"
#include "tests/test_support.h"

namespace fenlimar::testing {
namespace {

// The cells of the screen that are written, as "row,col=char/attr" in screen order.
std::string WrittenCells(Screen& screen) {
  std::string out;
  const ScreenBuffer& s = Cells(screen);
  for (int i = 0; i < kScreenCells; ++i) {
    if (!s.written[static_cast<size_t>(i)]) continue;
    const ScreenCell c = s.cells[static_cast<size_t>(i)];
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d,%d=%c/%02X ", i / 80 + 1, i % 80 + 1, static_cast<char>(c & 0xFF), c >> 8);
    out += buf;
  }
  return out;
}

TEST(WriteAt, PlacesTheTextAfterClampingRowAndColumn) {
  struct Case {
    int row, col;
    std::string text;
    int attr;
    std::string cells;
  };
  const Case cases[] = {
      {3, 78, "ABCD", 0x1F, "3,78=A/1F 3,79=B/1F 3,80=C/1F 4,1=D/1F "},
      {0, 5, "R", 0x4E, "25,5=R/4E "},
      {-3, 5, "R", 0x4E, "25,5=R/4E "},
      {26, 5, "R", 0x4E, "25,5=R/4E "},
      {7, 0, "CD", 0x2F, "7,80=C/2F 8,1=D/2F "},
      {7, -1, "CD", 0x2F, "7,80=C/2F 8,1=D/2F "},
      {7, 81, "CD", 0x2F, "7,80=C/2F 8,1=D/2F "},
      {1, 1, "\x07\x0D", 0x14E, "1,1=\x07/4E 1,2=\x0D/4E "},
      {25, 79, "XYZ", 0x07, "25,79=X/07 25,80=Y/07 "},  // nothing past the last cell
      {10, 10, "", 0x07, ""},
  };
  for (const Case& c : cases) {
    TestScreen t;
    WriteAt(t.screen(), c.row, c.col, c.text, c.attr);
    EXPECT_EQ(WrittenCells(t.screen()), c.cells) << "row " << c.row << " col " << c.col;
  }
}

TEST(WriteAt, FooterFillsRow25ToTheLastCell) {
  TestScreen t;
  WriteAt(t.screen(), 25, 1, std::string(80, 'F'), 0x4E);
  EXPECT_EQ(Picture(Cells(t.screen()), 24, 1, 25, 80, {{0x4E, 'R'}}),
            std::string(80, ' ') + "  " + std::string(80, '-') + "\n" + std::string(80, 'F') + "  " +
                std::string(80, 'R') + "\n");
}

}  // namespace
}  // namespace fenlimar::testing
