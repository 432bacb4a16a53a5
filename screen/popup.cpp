#include "screen/popup.h"

#include <algorithm>

#include "runtime/clock.h"
#include "screen/screen_buffer.h"
#include "screen/terminal.h"

namespace fenlimar {
namespace {

constexpr int kEntryHeader = 6;
constexpr int kRowBytes = 2 * kScreenColumns;
constexpr ScreenCell kShadowCell = 0x0720;
constexpr int kGrowStepMs = 4;

// Corner and edge pieces per style: top-left, top-right, bottom-left, bottom-right,
// vertical, horizontal.
constexpr std::uint8_t kFrameStyles[9][6] = {
    {0x20, 0x20, 0x20, 0x20, 0x20, 0x20}, {0xDA, 0xBF, 0xC0, 0xD9, 0xB3, 0xC4}, {0xC9, 0xBB, 0xC8, 0xBC, 0xBA, 0xCD},
    {0xD5, 0xB8, 0xD4, 0xBE, 0xB3, 0xCD}, {0xD6, 0xB7, 0xD3, 0xBD, 0xBA, 0xC4}, {0xD1, 0xD1, 0xD4, 0xBE, 0xB3, 0xCD},
    {0xCB, 0xCB, 0xC8, 0xBC, 0xBA, 0xCD}, {0xC2, 0xC2, 0xC0, 0xD9, 0xB3, 0xC4}, {0xD2, 0xD2, 0xD3, 0xBD, 0xBA, 0xC4},
};

PopupStack g_stack{};

int Word(int at) { return g_stack[static_cast<size_t>(at)] | (g_stack[static_cast<size_t>(at) + 1] << 8); }

void StoreWord(int at, int value) {
  g_stack[static_cast<size_t>(at)] = static_cast<std::uint8_t>(value & 0xFF);
  g_stack[static_cast<size_t>(at) + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

// The position just after the last entry, where the 0 word is.
int StackTop() {
  int p = 0;
  while (Word(p) != 0) p = Word(p);
  return p;
}

// The cell write the frame, the shadow and the restore use. A terminal has no
// retrace to wait for, so it is a plain cell write.
void PutCellSynced(int row, int column, ScreenCell cell) { PutCell(row * kScreenColumns + column, cell); }

void DrawFrame(int r, int c, int b, int e, std::uint8_t attr, int style) {
  const std::uint8_t* piece = kFrameStyles[style];
  auto put = [attr](int y, int x, std::uint8_t ch) { PutCellSynced(y, x, MakeCell(ch, attr)); };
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

void DrawShadow(int r, int c, int h, int w, int shadow) {
  const int side = shadow == 1 ? c - 1 : c + w;
  for (int y = r + 1; y <= r + h; ++y) PutCellSynced(y, side, kShadowCell);
  const int from = shadow == 1 ? c - 1 : c + 1;
  for (int x = from; x < from + w; ++x) PutCellSynced(r + h, x, kShadowCell);
}

}  // namespace

GrowingSteps GrowingRectangles(CellRect window) {
  GrowingSteps steps;
  const int h = window.bottom - window.top + 1;
  const int w = window.right - window.left + 1;
  if (w < 6 || h < 4) return steps;
  const int dv = h / 2 - 1;
  const int dh = w / 2 - 2;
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

void OpenPopup(int row, int col, int height, int width, int attr, int style, int shadow, int explode) {
  const int rowArg = row & 0xFF, colArg = col & 0xFF;
  const int r = rowArg == 0 ? 0 : rowArg - 1;
  const int c = colArg <= 1 ? 1 : colArg - 1;
  const int h = std::max(height & 0xFF, 3);
  const int w = std::max(width & 0xFF, 3);
  if (r + h >= 24 || c + w >= 79) return;
  const int b = r + h - 1;
  const int e = c + w - 1;
  const auto a = static_cast<std::uint8_t>(attr & 0xFF);
  const int frameStyle = (style & 0xFF) <= 8 ? (style & 0xFF) : 1;
  const int side = (shadow & 0xFF) <= 2 ? (shadow & 0xFF) : 0;
  const bool grows = (explode & 0xFF) == 1;

  const int savedRows = side == 0 ? h : h + 1;
  const int savedColumns = side == 0 ? w : w + 1;
  const int savedLeft = side == 1 ? c - 1 : c;
  const int k = savedRows * savedColumns;
  const int p = StackTop();
  if (p + kEntryHeader + 2 * k >= kPopupStackSize) return;

  StoreWord(p, p + kEntryHeader + 2 * k);
  StoreWord(p + 2, r * kRowBytes + savedLeft * 2);
  g_stack[static_cast<size_t>(p) + 4] = static_cast<std::uint8_t>(savedColumns);
  g_stack[static_cast<size_t>(p) + 5] = static_cast<std::uint8_t>(savedRows);
  int at = p + kEntryHeader;
  for (int y = r; y < r + savedRows; ++y) {
    for (int x = savedLeft; x < savedLeft + savedColumns; ++x) {
      StoreWord(at, CellAt(y * kScreenColumns + x));
      at += 2;
    }
  }

  if (grows) {
    const GrowingSteps steps = GrowingRectangles({r, c, b, e});
    for (int i = 0; i < steps.count; ++i) {
      if (i > 0) {
        // Each step is its own frame, or the growing could not be seen.
        PresentFrame();
        SleepMilliseconds(kGrowStepMs);
      }
      const CellRect& g = steps.rects[static_cast<size_t>(i)];
      ClearRect(g.top, g.left, g.bottom, g.right, a);
    }
  }
  ClearRect(r, c, b, e, a);
  if (frameStyle != 0) DrawFrame(r, c, b, e, a, frameStyle);
  if (side != 0) DrawShadow(r, c, h, w, side);
}

void ClosePopup() {
  if (Word(0) == 0) return;
  int entry = 0;
  while (Word(Word(entry)) != 0) entry = Word(entry);
  const int end = Word(entry);
  const int origin = Word(entry + 2);
  const int columns = g_stack[static_cast<size_t>(entry) + 4];
  const int rows = g_stack[static_cast<size_t>(entry) + 5];
  const int first = origin / 2;
  int at = entry + kEntryHeader;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < columns; ++x) {
      PutCellSynced(first / kScreenColumns + y, first % kScreenColumns + x, static_cast<ScreenCell>(Word(at)));
      at += 2;
    }
  }
  std::fill(g_stack.begin() + entry, g_stack.begin() + end, std::uint8_t{0});
}

void ResetPopups() { g_stack.fill(0); }

const PopupStack& PopupStackBytes() { return g_stack; }

}  // namespace fenlimar
