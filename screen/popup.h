// Pop-up windows: framed, shadowed rectangles that save what they cover on a
// fixed 8,192-byte stack and give it back when closed, last opened first.
#pragma once

#include <array>
#include <cstdint>

namespace fenlimar {

/// Bytes of the one area that all open windows save their cells in.
constexpr int kPopupStackSize = 8192;

/// The saved areas back to back from byte 0, each: next (16 bits), origin (16 bits, the
/// saved rectangle's byte offset in the screen), columns (8 bits), rows (8 bits), then
/// rows × columns cells of 16 bits; all little-endian. A 0 word marks the top.
using PopupStack = std::array<std::uint8_t, kPopupStackSize>;

/// Opens a window at `row`, `col` (from 1) of `height` × `width` cells, frame included,
/// in attribute `attr`, frame `style` 0 to 8, `shadow` 0 none, 1 left, 2 right, growing
/// from its centre when `explode` is 1. Only the low 8 bits of each argument count.
/// Refused silently when it would not fit the screen or the stack.
void OpenPopup(int row, int col, int height, int width, int attr, int style, int shadow, int explode);

/// Gives back the cells saved by the last accepted OpenPopup; nothing when none is open.
void ClosePopup();

/// Empties the stack: the state a run starts from.
void ResetPopups();

/// The stack as it stands.
const PopupStack& PopupStackBytes();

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
