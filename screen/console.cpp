#include "screen/console.h"

#include <cstring>

#include "runtime/error_report.h"
#include "runtime/standard_output.h"
#include "screen/screen_buffer.h"

namespace fenlimar {
namespace {

struct Console {
  bool redirected = false;
  std::uint8_t attr = 0x07;
  int top = 1, bottom = 24;
  int row = 1, column = 1;
};

Console g_console;

void BlankRow(int row) {
  const ScreenCell blank = MakeCell(' ', g_console.attr);
  for (int x = 0; x < kScreenColumns; ++x) PutCell((row - 1) * kScreenColumns + x, blank);
}

// Moves the cursor to column 1 of the next row, scrolling the viewport's rows when it
// would leave the viewport.
void NewLine() {
  g_console.column = 1;
  if (g_console.row < g_console.bottom) {
    ++g_console.row;
    return;
  }
  ScreenBuffer& s = Screen();
  const int first = (g_console.top - 1) * kScreenColumns;
  const int count = (g_console.bottom - g_console.top) * kScreenColumns;
  std::memmove(&s.cells[static_cast<size_t>(first)], &s.cells[static_cast<size_t>(first + kScreenColumns)],
               static_cast<size_t>(count) * sizeof(ScreenCell));
  std::memmove(&s.written[static_cast<size_t>(first)], &s.written[static_cast<size_t>(first + kScreenColumns)],
               static_cast<size_t>(count) * sizeof(bool));
  BlankRow(g_console.bottom);
}

}  // namespace

void InitConsole(bool redirected) {
  g_console = Console{};
  g_console.redirected = redirected;
}

void SetColours(int foreground, int background, std::source_location where) {
  if (foreground < 0 || foreground > 31 || background < 0 || background > 15) RaiseError(kIllegalFunctionCall, where);
  int attr = ((background & 7) << 4) | (foreground & 15);
  if (foreground >= 16) attr |= 0x80;
  g_console.attr = static_cast<std::uint8_t>(attr);
}

void ClearViewport() {
  for (int r = g_console.top; r <= g_console.bottom; ++r) BlankRow(r);
  g_console.row = g_console.top;
  g_console.column = 1;
}

void SetViewport(int top, int bottom, std::source_location where) {
  if (top < 1 || top > bottom || bottom > kScreenRows) RaiseError(kIllegalFunctionCall, where);
  if (g_console.redirected) return;
  g_console.top = top;
  g_console.bottom = bottom;
  g_console.row = top;
  g_console.column = 1;
}

void ResetViewport() {
  g_console.top = 1;
  g_console.bottom = kScreenRows;
  g_console.row = 1;
  g_console.column = 1;
}

void PrintLine(std::string_view text) {
  if (g_console.redirected) {
    WriteStdout(text);
    WriteStdout("\r\n");
    return;
  }
  for (unsigned char ch : text) {
    if (g_console.column > kScreenColumns) NewLine();
    PutCell((g_console.row - 1) * kScreenColumns + (g_console.column - 1), MakeCell(ch, g_console.attr));
    ++g_console.column;
  }
  NewLine();
}

ConsoleCursor CursorPosition() { return {g_console.row, g_console.column}; }

}  // namespace fenlimar
