#include "screen/direct_write.h"

#include "screen/screen.h"

namespace fenlimar {

void WriteAt(Screen& screen, int row, int col, std::string_view text, int attr) {
  int y0 = row - 1;
  if (y0 < 0 || y0 > kScreenRows - 1) y0 = kScreenRows - 1;
  int x0 = col - 1;
  if (x0 < 0 || x0 > kScreenColumns - 1) x0 = kScreenColumns - 1;
  const auto a = static_cast<std::uint8_t>(attr & 0xFF);
  int index = y0 * kScreenColumns + x0;
  // The cells run on from row to row; nothing goes past the screen's last cell.
  for (unsigned char ch : text) {
    if (index >= kScreenCells) break;
    PutCell(screen, index++, MakeCell(ch, a));
  }
}

}  // namespace fenlimar
