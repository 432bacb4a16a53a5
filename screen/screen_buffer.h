// The text screen's cell memory: 25 rows of 80 cells, each a 16-bit word with
// the code page 437 character in the low byte and the colour attribute in the
// high byte, row after row from the top-left cell. Every screen routine
// changes cells here; only the terminal writer turns them into output.
#pragma once

#include <array>
#include <cstdint>

namespace fenlimar {

constexpr int kScreenRows = 25;
constexpr int kScreenColumns = 80;
constexpr int kScreenCells = kScreenRows * kScreenColumns;

using ScreenCell = std::uint16_t;

/// Builds a cell from a character and an attribute.
constexpr ScreenCell MakeCell(std::uint8_t ch, std::uint8_t attr) {
  return static_cast<ScreenCell>(ch | (attr << 8));
}

struct ScreenBuffer {
  std::array<ScreenCell, kScreenCells> cells{};
  /// Cells the program has written; the others show what the terminal showed before.
  std::array<bool, kScreenCells> written{};
};

/// The one screen of the run.
ScreenBuffer& Screen();

/// Writes `cell` at index `index` (row × 80 + column, from 0) and marks it written.
void PutCell(int index, ScreenCell cell);

/// Forgets every cell: the state a run starts from.
void ResetScreen();

}  // namespace fenlimar
