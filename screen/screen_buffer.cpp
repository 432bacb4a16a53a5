#include "screen/screen_buffer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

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
constexpr int kPendingLines = kScreenRows + 1;
struct Pending {
  int top = 0;
  int bottom = 0;
  std::int64_t count = 0;  // line i of those printed since the last look is lines[i % kPendingLines]
  PendingLine lines[kPendingLines];
};

Pending g_pending;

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

void PutCellsNow(int index, std::string_view chars, std::uint8_t attr) {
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

void ScrollRowsUpNow(int top, int bottom, ScreenCell blank) {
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

// Draws the pending lines: each on the band's last row, then a scroll.
void Settle() {
  if (g_pending.count == 0) return;
  const std::int64_t count = g_pending.count;
  g_pending.count = 0;
  for (std::int64_t i = std::max<std::int64_t>(0, count - kPendingLines); i < count; ++i) {
    const PendingLine& line = g_pending.lines[i % kPendingLines];
    PutCellsNow(g_pending.bottom * kScreenColumns, {line.text, line.length}, line.attr);
    ScrollRowsUpNow(g_pending.top, g_pending.bottom, MakeCell(' ', line.attr));
  }
}

}  // namespace

const ScreenBuffer& Screen() {
  Settle();
  Fold();
  return g_store.buffer;
}

void PutCell(int index, ScreenCell cell) {
  Settle();
  const auto i = static_cast<std::size_t>(StoredIndex(index));
  g_store.buffer.cells[i] = cell;
  g_store.buffer.written[i] = true;
}

void PutCells(int index, std::string_view chars, std::uint8_t attr) {
  Settle();
  PutCellsNow(index, chars, attr);
}

ScreenCell CellAt(int index) {
  Settle();
  return g_store.buffer.cells[static_cast<std::size_t>(StoredIndex(index))];
}

void ClearRect(int top, int left, int bottom, int right, std::uint8_t attr) {
  const ScreenCell blank = MakeCell(' ', attr);
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) PutCell(y * kScreenColumns + x, blank);
  }
}

void ScrollRowsUp(int top, int bottom, ScreenCell blank) {
  Settle();
  ScrollRowsUpNow(top, bottom, blank);
}

void PrintOnLastRowAndScroll(int top, int bottom, std::string_view text, std::uint8_t attr) {
  if (g_pending.count != 0 && (g_pending.top != top || g_pending.bottom != bottom)) Settle();
  g_pending.top = top;
  g_pending.bottom = bottom;
  PendingLine& line = g_pending.lines[g_pending.count++ % kPendingLines];
  std::memcpy(line.text, text.data(), text.size());
  line.length = static_cast<std::uint8_t>(text.size());
  line.attr = attr;
}

void ResetScreen() {
  g_store = Store{};
  g_pending.count = 0;
}

}  // namespace fenlimar
