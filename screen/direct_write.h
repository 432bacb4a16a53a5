// Text written straight into the screen's cells at a row and column,
// bypassing the console's cursor, colours and viewport.
#pragma once

#include <string_view>

namespace fenlimar {

struct Screen;

/// Writes `text` from row `row`, column `col` (from 1) in attribute `attr` (low 8 bits).
/// A row outside 1 to 25 becomes 25; a column outside 1 to 80 becomes 80. A text longer than
/// the rest of its row goes on in the next row; nothing is written past the last cell.
void WriteAt(Screen& screen, int row, int col, std::string_view text, int attr);

}  // namespace fenlimar
