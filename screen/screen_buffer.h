// The text screen's cell memory: 25 rows of 80 cells, each a 16-bit word with
// the code page 437 character in the low byte and the colour attribute in the
// high byte, row after row from the top-left cell. Every screen routine
// changes cells here; only the terminal writer turns them into output.
//
// Scrolling a band of rows is deferred: the band is kept as a ring of rows
// whose rotation is folded back into row order only when someone looks at
// the cells, so printing many lines between two frames costs about one copy
// of the band rather than one per line. Lines printed on the band's last row
// are kept aside until then, and only the band's worth that can still show
// is drawn. Cells() always gives the folded, plain row-after-row cells.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace fenlimar {

struct Screen;

constexpr int kScreenRows = 25;
constexpr int kScreenColumns = 80;
constexpr int kScreenCells = kScreenRows * kScreenColumns;

using ScreenCell = std::uint16_t;

/// Builds a cell from a character and an attribute.
constexpr ScreenCell MakeCell(std::uint8_t ch, std::uint8_t attr) { return static_cast<ScreenCell>(ch | (attr << 8)); }

/// The cells, and which of them the program has written (the others show what the
/// terminal showed before the run and are never drawn).
struct ScreenBuffer {
  std::array<ScreenCell, kScreenCells> cells{};
  std::array<bool, kScreenCells> written{};
};

/// The cells as the screen keeps them, part of the run's Screen; only the routines below
/// look inside.
struct CellStore {
  // The rows of the scrolling band are stored rotated by `shift`: the band's logical
  // row i lives in stored row bandTop + (i + shift) mod bandHeight.
  ScreenBuffer stored;
  int bandTop = 0;
  int bandHeight = 0;
  int shift = 0;

  // Lines printed on a band's last row and scrolled up, not yet put in the cells.
  // Of the lines printed between two looks at the screen only the last band's
  // worth can still be seen, so only those are drawn when someone looks: the
  // ones before them scroll off whatever they hold.
  struct PendingLine {
    char text[kScreenColumns];
    std::uint8_t length;
    std::uint8_t attr;
  };
  // More than the highest band: the lines before the last kPendingLines leave no
  // trace in it, not even the blank the scroll after them brought in.
  static constexpr int kPendingLines = kScreenRows + 1;
  int pendingTop = 0;
  int pendingBottom = 0;
  std::int64_t pendingCount = 0;  // line i of those printed since the last look is pending[i % kPendingLines]
  PendingLine pending[kPendingLines];
};

/// The cells of `screen`, with every deferred scroll folded in.
const ScreenBuffer& Cells(Screen& screen);

/// Writes `cell` at `index` (row × 80 + column, from 0) and marks it written.
void PutCell(Screen& screen, int index, ScreenCell cell);

/// Writes the characters of `chars` in attribute `attr` from `index` on, all within
/// the row `index` lies in, and marks them written.
void PutCells(Screen& screen, int index, std::string_view chars, std::uint8_t attr);

/// The cell at `index` as the screen shows it.
ScreenCell CellAt(Screen& screen, int index);

/// Blanks the inclusive rectangle of rows `top` to `bottom` and columns `left` to `right`
/// (from 0) in attribute `attr`.
void ClearRect(Screen& screen, int top, int left, int bottom, int right, std::uint8_t attr);

/// Moves rows `top` to `bottom` (from 0) up by one and fills the last with `blank`;
/// rows outside the band stay. Deferred until the cells are next read.
void ScrollRowsUp(Screen& screen, int top, int bottom, ScreenCell blank);

/// PutCells of `text` (at most 80 characters) from the first cell of row `bottom`, then
/// ScrollRowsUp(top, bottom) with blanks of `attr`: a console line printed on the band's last
/// row. Drawn only when the cells are next read or written, and then only the lines that can
/// still show.
void PrintOnLastRowAndScroll(Screen& screen, int top, int bottom, std::string_view text, std::uint8_t attr);

}  // namespace fenlimar
