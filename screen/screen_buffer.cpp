#include "screen/screen_buffer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "screen/screen.h"

namespace fenlimar {
namespace {

// Where the cell at logical `index` is stored.
int StoredIndex(const CellStore& s, int index) {
  if (s.shift == 0) return index;
  const int row = index / kScreenColumns;
  const int offset = row - s.bandTop;
  if (offset < 0 || offset >= s.bandHeight) return index;
  int stored = offset + s.shift;
  if (stored >= s.bandHeight) stored -= s.bandHeight;
  return (s.bandTop + stored) * kScreenColumns + index % kScreenColumns;
}

// Puts the band's rows back in order: one copy of the band, however many
// lines scrolled since the last fold.
void Fold(CellStore& s) {
  if (s.shift == 0) return;
  const auto first = static_cast<std::ptrdiff_t>(s.bandTop) * kScreenColumns;
  const auto size = static_cast<std::ptrdiff_t>(s.bandHeight) * kScreenColumns;
  const auto middle = static_cast<std::ptrdiff_t>(s.shift) * kScreenColumns;
  auto& cells = s.stored.cells;
  auto& written = s.stored.written;
  std::rotate(cells.begin() + first, cells.begin() + first + middle, cells.begin() + first + size);
  std::rotate(written.begin() + first, written.begin() + first + middle, written.begin() + first + size);
  s.shift = 0;
}

// Sixteen characters as cells of the attribute `high`, and marked written: a
// fixed-size step the compiler turns into a few vector moves.
[[gnu::always_inline]] inline void Put16(ScreenCell* cells, bool* written, const char* chars, ScreenCell high) {
  for (int i = 0; i < 16; ++i) cells[i] = static_cast<ScreenCell>(high | static_cast<unsigned char>(chars[i]));
  std::fill_n(written, 16, true);
}

void PutCellsNow(CellStore& s, int index, std::string_view chars, std::uint8_t attr) {
  // One row's cells lie side by side in the store too, so the mapping is
  // worked out once for the whole run of cells.
  const auto first = static_cast<std::size_t>(StoredIndex(s, index));
  const auto high = static_cast<ScreenCell>(attr << 8);
  ScreenCell* cells = s.stored.cells.data() + first;
  bool* written = s.stored.written.data() + first;
  const char* from = chars.data();
  const size_t n = chars.size();
  if (n >= 16) {
    // Whole steps, the last one moved back over the one before: a console line
    // costs a few steps and no loop over a remainder of varying length.
    for (size_t i = 0; i + 16 < n; i += 16) Put16(cells + i, written + i, from + i, high);
    Put16(cells + n - 16, written + n - 16, from + n - 16, high);
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    cells[i] = static_cast<ScreenCell>(high | static_cast<unsigned char>(from[i]));
    written[i] = true;
  }
}

void ScrollRowsUpNow(CellStore& s, int top, int bottom, ScreenCell blank) {
  const int height = bottom - top + 1;
  if (height <= 0) return;
  if (s.shift != 0 && (s.bandTop != top || s.bandHeight != height)) Fold(s);
  s.bandTop = top;
  s.bandHeight = height;
  // The stored row that held the band's first row becomes its last.
  const int lastStored = top + s.shift;
  s.shift = s.shift + 1 == height ? 0 : s.shift + 1;
  const auto first = static_cast<std::size_t>(lastStored) * kScreenColumns;
  std::fill_n(s.stored.cells.begin() + static_cast<std::ptrdiff_t>(first), kScreenColumns, blank);
  std::fill_n(s.stored.written.begin() + static_cast<std::ptrdiff_t>(first), kScreenColumns, true);
}

// Draws the pending lines: each on the band's last row, then a scroll.
void Settle(CellStore& s) {
  if (s.pendingCount == 0) return;
  const std::int64_t count = s.pendingCount;
  s.pendingCount = 0;
  for (std::int64_t i = std::max<std::int64_t>(0, count - CellStore::kPendingLines); i < count; ++i) {
    const CellStore::PendingLine& line = s.pending[i % CellStore::kPendingLines];
    PutCellsNow(s, s.pendingBottom * kScreenColumns, {line.text, line.length}, line.attr);
    ScrollRowsUpNow(s, s.pendingTop, s.pendingBottom, MakeCell(' ', line.attr));
  }
}

}  // namespace

const ScreenBuffer& Cells(Screen& screen) {
  CellStore& s = screen.cells;
  Settle(s);
  Fold(s);
  return s.stored;
}

void PutCell(Screen& screen, int index, ScreenCell cell) {
  CellStore& s = screen.cells;
  Settle(s);
  const auto i = static_cast<std::size_t>(StoredIndex(s, index));
  s.stored.cells[i] = cell;
  s.stored.written[i] = true;
}

void PutCells(Screen& screen, int index, std::string_view chars, std::uint8_t attr) {
  Settle(screen.cells);
  PutCellsNow(screen.cells, index, chars, attr);
}

ScreenCell CellAt(Screen& screen, int index) {
  CellStore& s = screen.cells;
  Settle(s);
  return s.stored.cells[static_cast<std::size_t>(StoredIndex(s, index))];
}

void ClearRect(Screen& screen, int top, int left, int bottom, int right, std::uint8_t attr) {
  const ScreenCell blank = MakeCell(' ', attr);
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) PutCell(screen, y * kScreenColumns + x, blank);
  }
}

void ScrollRowsUp(Screen& screen, int top, int bottom, ScreenCell blank) {
  Settle(screen.cells);
  ScrollRowsUpNow(screen.cells, top, bottom, blank);
}

void PrintOnLastRowAndScroll(Screen& screen, int top, int bottom, std::string_view text, std::uint8_t attr) {
  CellStore& s = screen.cells;
  if (s.pendingCount != 0 && (s.pendingTop != top || s.pendingBottom != bottom)) Settle(s);
  s.pendingTop = top;
  s.pendingBottom = bottom;
  CellStore::PendingLine& line = s.pending[s.pendingCount++ % CellStore::kPendingLines];
  std::memcpy(line.text, text.data(), text.size());
  line.length = static_cast<std::uint8_t>(text.size());
  line.attr = attr;
}

}  // namespace fenlimar
