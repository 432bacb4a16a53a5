// Pop-up windows: framed, shadowed rectangles that save what they cover and
// give it back when closed, last opened first. All open windows together may
// save no more than a fixed amount of cells, as the board's screen routines had
// room for.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "screen/screen_buffer.h"

namespace fenlimar {

struct Screen;

/// The room all open windows save their cells in: each takes 6 bytes and 2 a cell it covers
/// (the search window, shadow included, 498); a window that would fill it is refused.
constexpr int kPopupRoom = 8192;

/// A window to open. Row and column (from 1) are its frame's top-left cell, height and width its
/// size with the frame. Only the low 8 bits of each number count; row 0 is row 1, columns 0 and
/// 1 are column 2, a size below 3 is 3; a frame style past 8 is style 1, a shadow past 2 none.
struct PopupWindow {
  int row = 1;
  int column = 2;
  int height = 3;
  int width = 3;
  std::uint8_t attr = 0x07;
  int style = 1;       ///< frame pieces 0 (blanks) to 8
  int shadow = 0;      ///< 0 none, 1 on the left, 2 on the right
  bool grows = false;  ///< it grows from its centre, a frame for each step
};

/// The cells one open window covers, as they were before it was drawn.
struct SavedArea {
  int top = 0;
  int left = 0;
  int rows = 0;
  int columns = 0;
  std::vector<ScreenCell> cells;  ///< row after row
};

/// The open windows, part of the run's Screen: the last opened last, and the room they take.
struct PopupStack {
  std::vector<SavedArea> areas;
  int used = 0;
};

/// Opens `w`, saving the cells it covers; refused silently when it would not fit the screen or
/// the room (kPopupRoom).
void OpenPopup(Screen& screen, const PopupWindow& w);

/// Gives back the cells saved by the last window opened; nothing when none is open.
void ClosePopup(Screen& screen);

/// An inclusive rectangle of rows and columns from 0.
struct CellRect {
  int top, left, bottom, right;
  friend bool operator==(const CellRect&, const CellRect&) = default;
};

/// Rectangles in the order they are cleared; no window that fits grows in more than 12.
struct GrowingSteps {
  std::array<CellRect, 16> rects{};
  int count = 0;
};

/// The growing rectangles of a window whose frame runs between `window`'s corners
/// (none when it is narrower than 6 or lower than 4).
GrowingSteps GrowingRectangles(CellRect window);

}  // namespace fenlimar
