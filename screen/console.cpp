#include "screen/console.h"

#include "runtime/error_report.h"
#include "runtime/standard_output.h"
#include "screen/screen.h"

namespace fenlimar {
namespace {

// Moves the cursor to column 1 of the next row, scrolling the viewport's rows when it
// would leave the viewport.
void NewLine(Screen& screen) {
  Console& c = screen.console;
  c.column = 1;
  if (c.row < c.bottom) {
    ++c.row;
    return;
  }
  ScrollRowsUp(screen, c.top - 1, c.bottom - 1, MakeCell(' ', c.attr));
}

}  // namespace

void SetColours(Screen& screen, int foreground, int background, std::source_location where) {
  if (foreground < 0 || foreground > 31 || background < 0 || background > 15) RaiseError(kIllegalFunctionCall, where);
  int attr = ((background & 7) << 4) | (foreground & 15);
  if (foreground >= 16) attr |= 0x80;
  screen.console.attr = static_cast<std::uint8_t>(attr);
}

void ClearViewport(Screen& screen) {
  Console& c = screen.console;
  ClearRect(screen, c.top - 1, 0, c.bottom - 1, kScreenColumns - 1, c.attr);
  c.row = c.top;
  c.column = 1;
}

void SetViewport(Screen& screen, int top, int bottom, std::source_location where) {
  if (top < 1 || top > bottom || bottom > kScreenRows) RaiseError(kIllegalFunctionCall, where);
  Console& c = screen.console;
  if (c.redirected) return;
  c.top = top;
  c.bottom = bottom;
  c.row = top;
  c.column = 1;
}

void ResetViewport(Screen& screen) {
  Console& c = screen.console;
  c.top = 1;
  c.bottom = kScreenRows;
  c.row = 1;
  c.column = 1;
}

void PrintLine(Screen& screen, std::string_view text) {
  Console& c = screen.console;
  if (c.redirected || c.copied) {
    screen.streams.WriteStdoutLine(text);
    if (c.redirected) return;
  }
  // A line that starts on the viewport's last row and fits in it, as nearly every
  // line once the viewport is full: printed there and scrolled off in one step.
  if (c.column == 1 && c.row == c.bottom && text.size() <= kScreenColumns) {
    PrintOnLastRowAndScroll(screen, c.top - 1, c.bottom - 1, text, c.attr);
    return;
  }
  // A row's worth at a time: the rest of the cursor's row, then a wrap when more follows.
  while (!text.empty()) {
    if (c.column > kScreenColumns) NewLine(screen);
    const size_t room = static_cast<size_t>(kScreenColumns - c.column + 1);
    const std::string_view part = text.substr(0, room);
    PutCells(screen, (c.row - 1) * kScreenColumns + (c.column - 1), part, c.attr);
    c.column += static_cast<int>(part.size());
    text.remove_prefix(part.size());
  }
  NewLine(screen);
}

bool ConsoleIsRedirected(const Screen& screen) { return screen.console.redirected; }

ConsoleCursor CursorPosition(const Screen& screen) { return {screen.console.row, screen.console.column}; }

}  // namespace fenlimar
