/*
 * Draws framed windows into the screen's cells and undoes them from a stack. Opening brings the
 * request into range, refuses it before a cell changes if it does not fit, copies the covered
 * cells onto the screen's pop-up stack, and only then grows, clears, frames and shades the window.
 * Closing writes the newest copy back and returns its share of the room. Only the growing steps
 * present frames here; everything else shows with a later frame.
 */
#include "screen/popup.h"

#include <algorithm>
#include <vector>

#include "runtime/clock.h"
#include "screen/screen.h"

namespace fenlimar {
namespace {

// What a saved window costs of the room besides its cells.
constexpr int kEntryHeader = 6;
// A blank in attribute 07h, so the shadow hides the text under it rather than dimming it.
constexpr ScreenCell kShadowCell = 0x0720;
constexpr int kGrowStepMs = 4;

// Corner and edge pieces per style: top-left, top-right, bottom-left, bottom-right,
// vertical, horizontal.
constexpr std::uint8_t kFrameStyles[9][6] = {
    {0x20, 0x20, 0x20, 0x20, 0x20, 0x20}, {0xDA, 0xBF, 0xC0, 0xD9, 0xB3, 0xC4}, {0xC9, 0xBB, 0xC8, 0xBC, 0xBA, 0xCD},
    {0xD5, 0xB8, 0xD4, 0xBE, 0xB3, 0xCD}, {0xD6, 0xB7, 0xD3, 0xBD, 0xBA, 0xC4}, {0xD1, 0xD1, 0xD4, 0xBE, 0xB3, 0xCD},
    {0xCB, 0xCB, 0xC8, 0xBC, 0xBA, 0xCD}, {0xC2, 0xC2, 0xC0, 0xD9, 0xB3, 0xC4}, {0xD2, 0xD2, 0xD3, 0xBD, 0xBA, 0xC4},
};

// The cell write of the frame, the shadow and the restore, at `row` and `column`
// from 0: a plain cell write.
void PutWindowCell(Screen& screen, int row, int column, ScreenCell cell) {
  PutCell(screen, row * kScreenColumns + column, cell);
}

void DrawFrame(Screen& screen, int r, int c, int b, int e, std::uint8_t attr, int style) {
  const std::uint8_t* piece = kFrameStyles[style];
  auto put = [&screen, attr](int y, int x, std::uint8_t ch) { PutWindowCell(screen, y, x, MakeCell(ch, attr)); };
  put(r, c, piece[0]);
  for (int x = c + 1; x <= e - 1; ++x) put(r, x, piece[5]);
  put(r, e, piece[1]);
  for (int y = r + 1; y <= b - 1; ++y) {
    put(y, c, piece[4]);
    put(y, e, piece[4]);
  }
  put(b, c, piece[2]);
  for (int x = c + 1; x <= e - 1; ++x) put(b, x, piece[5]);
  put(b, e, piece[3]);
}

// Both strips are shifted by one cell. For c = 10 and w = 20 a right shadow takes column 30 and,
// below the window, columns 11 to 30; a left one takes column 9 and columns 9 to 28.
void DrawShadow(Screen& screen, int r, int c, int h, int w, int shadow) {
  const int side = shadow == 1 ? c - 1 : c + w;
  for (int y = r + 1; y <= r + h; ++y) PutWindowCell(screen, y, side, kShadowCell);
  const int from = shadow == 1 ? c - 1 : c + 1;
  for (int x = from; x < from + w; ++x) PutWindowCell(screen, r + h, x, kShadowCell);
}

}  // namespace

GrowingSteps GrowingRectangles(CellRect window) {
  GrowingSteps steps;
  const int h = window.bottom - window.top + 1;
  const int w = window.right - window.left + 1;
  // The height limit also keeps the loop finite: at height 3, dv would be 0 and the equality tests
  // on the rows could never hold.
  if (w < 6 || h < 4) return steps;
  const int dv = h / 2 - 1;
  const int dh = w / 2 - 2;
  // Rows 0 to 9 and columns 1 to 20 give dv 4 and dh 8: the start is rows 4 to 5, columns 9 to 12,
  // and the fourth and last rectangle is rows 1 to 8, columns 3 to 18.
  CellRect cur{window.top + dv, window.left + dh, window.bottom - dv, window.right - dh};
  for (;;) {
    steps.rects[static_cast<size_t>(steps.count++)] = cur;
    bool rowsDone = false;
    bool columnsDone = false;
    if (cur.top - 1 == window.top || cur.bottom + 1 == window.bottom) {
      rowsDone = true;
    } else {
      --cur.top;
      ++cur.bottom;
    }
    if (cur.left - 3 <= window.left || cur.right + 3 >= window.right) {
      columnsDone = true;
    } else {
      cur.left -= 3;
      cur.right += 3;
    }
    if (rowsDone && columnsDone) return steps;
  }
}

void OpenPopup(Screen& screen, const PopupWindow& w) {
  PopupStack& stack = screen.popups;
  const int rowArg = w.row & 0xFF, colArg = w.column & 0xFF;
  const int r = rowArg == 0 ? 0 : rowArg - 1;
  // Column 0 stays free for a shadow on the left.
  const int c = colArg <= 1 ? 1 : colArg - 1;
  const int h = std::max(w.height & 0xFF, 3);
  const int width = std::max(w.width & 0xFF, 3);
  // Leaves a row below and a column to the right for a shadow, even when the window has none.
  if (r + h >= 24 || c + width >= 79) return;
  const int b = r + h - 1;
  const int e = c + width - 1;
  const std::uint8_t a = w.attr;
  const int frameStyle = (w.style & 0xFF) <= 8 ? (w.style & 0xFF) : 1;
  const int side = (w.shadow & 0xFF) <= 2 ? (w.shadow & 0xFF) : 0;

  SavedArea saved;
  saved.top = r;
  saved.rows = side == 0 ? h : h + 1;
  saved.columns = side == 0 ? width : width + 1;
  saved.left = side == 1 ? c - 1 : c;
  // A 10 by 20 window with a shadow saves 11 by 21 cells and costs 6 + 462 = 468.
  const int cost = kEntryHeader + 2 * saved.rows * saved.columns;
  // The room keeps two bytes for its end.
  if (stack.used + cost >= kPopupRoom) return;
  for (int y = r; y < r + saved.rows; ++y)
    for (int x = saved.left; x < saved.left + saved.columns; ++x)
      saved.cells.push_back(CellAt(screen, y * kScreenColumns + x));
  stack.areas.push_back(std::move(saved));
  stack.used += cost;

  if (w.grows) {
    const GrowingSteps steps = GrowingRectangles({r, c, b, e});
    for (int i = 0; i < steps.count; ++i) {
      if (i > 0) {
        // Each step is its own frame, or the growing could not be seen.
        PresentFrame(screen);
        SleepMilliseconds(kGrowStepMs);
      }
      const CellRect& g = steps.rects[static_cast<size_t>(i)];
      ClearRect(screen, g.top, g.left, g.bottom, g.right, a);
    }
  }
  // The last growing rectangle had no frame of its own; it is covered here by the full window.
  ClearRect(screen, r, c, b, e, a);
  // Style 0 needs no drawing, as the clearing has already left blanks there.
  if (frameStyle != 0) DrawFrame(screen, r, c, b, e, a, frameStyle);
  if (side != 0) DrawShadow(screen, r, c, h, width, side);
}

void ClosePopup(Screen& screen) {
  PopupStack& stack = screen.popups;
  if (stack.areas.empty()) return;
  const SavedArea& s = stack.areas.back();
  for (int y = 0; y < s.rows; ++y)
    for (int x = 0; x < s.columns; ++x)
      PutWindowCell(screen, s.top + y, s.left + x, s.cells[static_cast<size_t>(y * s.columns + x)]);
  // Takes off what opening added, before the pop, because `s` refers to the entry being removed.
  stack.used -= kEntryHeader + 2 * s.rows * s.columns;
  stack.areas.pop_back();
}

}  // namespace fenlimar
