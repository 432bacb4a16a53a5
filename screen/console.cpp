#include "screen/console.h"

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

// Moves the cursor to column 1 of the next row, scrolling the viewport's rows when it
// would leave the viewport.
void NewLine() {
  g_console.column = 1;
  if (g_console.row < g_console.bottom) {
    ++g_console.row;
    return;
  }
  ScrollRowsUp(g_console.top - 1, g_console.bottom - 1, MakeCell(' ', g_console.attr));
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
  ClearRect(g_console.top - 1, 0, g_console.bottom - 1, kScreenColumns - 1, g_console.attr);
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
    WriteStdoutLine(text);
    return;
  }
  // A line that starts on the viewport's last row and fits in it, as nearly every
  // line once the viewport is full: printed there and scrolled off in one step.
  if (g_console.column == 1 && g_console.row == g_console.bottom && text.size() <= kScreenColumns) {
    PrintOnLastRowAndScroll(g_console.top - 1, g_console.bottom - 1, text, g_console.attr);
    return;
  }
  // A row's worth at a time: the rest of the cursor's row, then a wrap when more follows.
  while (!text.empty()) {
    if (g_console.column > kScreenColumns) NewLine();
    const size_t room = static_cast<size_t>(kScreenColumns - g_console.column + 1);
    const std::string_view part = text.substr(0, room);
    PutCells((g_console.row - 1) * kScreenColumns + (g_console.column - 1), part, g_console.attr);
    g_console.column += static_cast<int>(part.size());
    text.remove_prefix(part.size());
  }
  NewLine();
}

bool ConsoleIsRedirected() { return g_console.redirected; }

ConsoleCursor CursorPosition() { return {g_console.row, g_console.column}; }

}  // namespace fenlimar
