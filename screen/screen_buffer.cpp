#include "screen/screen_buffer.h"

#include <cstddef>

namespace fenlimar {
namespace {
ScreenBuffer g_screen;
}  // namespace

ScreenBuffer& Screen() { return g_screen; }

void PutCell(int index, ScreenCell cell) {
  g_screen.cells[static_cast<std::size_t>(index)] = cell;
  g_screen.written[static_cast<std::size_t>(index)] = true;
}

void ResetScreen() { g_screen = ScreenBuffer{}; }

}  // namespace fenlimar
