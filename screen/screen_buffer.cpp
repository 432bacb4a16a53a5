#include "screen/screen_buffer.h"

#include <algorithm>
#include <cstddef>

namespace fenlimar {
namespace {

// The cells as stored: rows of the scrolling band are rotated by `shift`, that
// is the band's logical row i lives in stored row top + (i + shift) mod height.
struct Store {
  ScreenBuffer buffer;
  int bandTop = 0;
  int bandHeight = 0;
  int shift = 0;
};

Store g_store;

// Where the cell at logical `index` is stored.
int StoredIndex(int index) {
  if (g_store.shift == 0) return index;
  const int row = index / kScreenColumns;
  const int offset = row - g_store.bandTop;
  if (offset < 0 || offset >= g_store.bandHeight) return index;
  int stored = offset + g_store.shift;
  if (stored >= g_store.bandHeight) stored -= g_store.bandHeight;
  return (g_store.bandTop + stored) * kScreenColumns + index % kScreenColumns;
}

// Puts the band's rows back in order: one copy of the band, however many
// lines scrolled since the last fold.
void Fold() {
  if (g_store.shift == 0) return;
  const auto first = static_cast<std::ptrdiff_t>(g_store.bandTop) * kScreenColumns;
  const auto size = static_cast<std::ptrdiff_t>(g_store.bandHeight) * kScreenColumns;
  const auto middle = static_cast<std::ptrdiff_t>(g_store.shift) * kScreenColumns;
  auto& cells = g_store.buffer.cells;
  auto& written = g_store.buffer.written;
  std::rotate(cells.begin() + first, cells.begin() + first + middle, cells.begin() + first + size);
  std::rotate(written.begin() + first, written.begin() + first + middle, written.begin() + first + size);
  g_store.shift = 0;
}

// Sixteen characters as cells of the attribute `high`, and marked written: a
// fixed-size step the compiler turns into a few vector moves.
[[gnu::always_inline]] inline void Put16(ScreenCell* cells, bool* written, const char* chars, ScreenCell high) {
  for (int i = 0; i < 16; ++i) cells[i] = static_cast<ScreenCell>(high | static_cast<unsigned char>(chars[i]));
  std::fill_n(written, 16, true);
}

}  // namespace

const ScreenBuffer& Screen() {
  Fold();
  return g_store.buffer;
}

void PutCell(int index, ScreenCell cell) {
  const auto i = static_cast<std::size_t>(StoredIndex(index));
  g_store.buffer.cells[i] = cell;
  g_store.buffer.written[i] = true;
}

void PutCells(int index, std::string_view chars, std::uint8_t attr) {
  // One row's cells lie side by side in the store too, so the mapping is
  // worked out once for the whole run of cells.
  const auto first = static_cast<std::size_t>(StoredIndex(index));
  const auto high = static_cast<ScreenCell>(attr << 8);
  ScreenCell* cells = g_store.buffer.cells.data() + first;
  bool* written = g_store.buffer.written.data() + first;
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

ScreenCell CellAt(int index) { return g_store.buffer.cells[static_cast<std::size_t>(StoredIndex(index))]; }

void ClearRect(int top, int left, int bottom, int right, std::uint8_t attr) {
  const ScreenCell blank = MakeCell(' ', attr);
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) PutCell(y * kScreenColumns + x, blank);
  }
}

void ScrollRowsUp(int top, int bottom, ScreenCell blank) {
  const int height = bottom - top + 1;
  if (height <= 0) return;
  if (g_store.shift != 0 && (g_store.bandTop != top || g_store.bandHeight != height)) Fold();
  g_store.bandTop = top;
  g_store.bandHeight = height;
  // The stored row that held the band's first row becomes its last.
  const int lastStored = top + g_store.shift;
  g_store.shift = g_store.shift + 1 == height ? 0 : g_store.shift + 1;
  const auto first = static_cast<std::size_t>(lastStored) * kScreenColumns;
  std::fill_n(g_store.buffer.cells.begin() + static_cast<std::ptrdiff_t>(first), kScreenColumns, blank);
  std::fill_n(g_store.buffer.written.begin() + static_cast<std::ptrdiff_t>(first), kScreenColumns, true);
}

void ResetScreen() { g_store = Store{}; }

}  // namespace fenlimar
