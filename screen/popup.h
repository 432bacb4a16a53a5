// Pop-up windows: framed, shadowed rectangles that save what they cover on a
// fixed 8,192-byte stack and give it back when closed, last opened first.
#pragma once

namespace fenlimar {

/// Opens a window at `row`, `col` (from 1) of `height` × `width` cells, frame included,
/// in attribute `attr`, frame `style` 0 to 8, `shadow` 0 none, 1 left, 2 right, growing
/// from its centre when `explode` is 1. Only the low 8 bits of each argument count.
/// Refused silently when it would not fit the screen or the stack.
void OpenPopup(int row, int col, int height, int width, int attr, int style, int shadow, int explode);

/// Gives back the cells saved by the last accepted OpenPopup; nothing when none is open.
void ClosePopup();

/// Empties the stack: the state a run starts from.
void ResetPopups();

}  // namespace fenlimar
