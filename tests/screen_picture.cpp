/*
 * Renders a block of screen cells as text lines, glyphs first and attribute letters after them, so
 * that tests can compare it with Expected's output, and fills whole screens with known cells.
 */
#include "tests/screen_picture.h"

#include "screen/screen.h"
#include "screen/terminal_render.h"

namespace fenlimar::testing {

std::string Glyph(ScreenCell cell) { return std::string(Cp437Glyph(static_cast<std::uint8_t>(cell & 0xFF))); }

// Rows and columns count from 1, and both ends are included.
std::string Picture(const ScreenBuffer& screen, int top, int left, int bottom, int right, const AttrLegend& legend) {
  std::string out;
  for (int y = top; y <= bottom; ++y) {
    std::string glyphs, attrs;
    for (int x = left; x <= right; ++x) {
      const auto i = static_cast<size_t>((y - 1) * kScreenColumns + (x - 1));
      const ScreenCell cell = screen.cells[i];
      glyphs += Glyph(cell);
      if (!screen.written[i]) {
        attrs += '-';
        continue;
      }
      const auto it = legend.find(static_cast<std::uint8_t>(cell >> 8));
      attrs += it == legend.end() ? '?' : it->second;
    }
    out += glyphs + "  " + attrs + "\n";
  }
  return out;
}

std::string Expected(const std::vector<std::string>& glyphs, const std::vector<std::string>& attrs) {
  std::string out;
  // A missing attribute row counts as empty rather than being read past the end.
  for (size_t i = 0; i < glyphs.size(); ++i) out += glyphs[i] + "  " + (i < attrs.size() ? attrs[i] : "") + "\n";
  return out;
}

void Fill(Screen& screen, std::uint8_t ch, std::uint8_t attr) {
  for (int i = 0; i < kScreenCells; ++i) PutCell(screen, i, MakeCell(ch, attr));
}

void FillPattern(Screen& screen) {
  for (int i = 0; i < kScreenCells; ++i) {
    const int row = i / kScreenColumns, column = i % kScreenColumns;
    // The letter moves on by one per row and per column, so cells shifted by one no longer match:
    // row 1 starts with a, row 2 with b.
    PutCell(screen, i, MakeCell(static_cast<std::uint8_t>('a' + (row + column) % 26), 0x07));
  }
}

}  // namespace fenlimar::testing
