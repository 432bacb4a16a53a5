// Console output: the current colours, a viewport of rows, a cursor with a
// pending wrap, printing lines that scroll only the viewport's rows.
#pragma once

#include <cstdint>
#include <source_location>
#include <string_view>

namespace fenlimar {

struct Screen;

/// Where the console's lines go.
enum class ConsoleLines {
  OnScreen,                   ///< printed at the cursor
  ToStandardOutput,           ///< no screen is drawn anywhere: written to standard output, with CR LF
  OnScreenAndStandardOutput,  ///< the screen is drawn on a terminal that is not standard output:
                              ///< printed at the cursor and written there as well
};

/// The console's state, part of the run's Screen; it starts with colours 07h, viewport rows 1
/// to 24, the cursor at row 1, column 1.
struct Console {
  bool redirected = false;  ///< ConsoleLines::ToStandardOutput
  bool copied = false;      ///< ConsoleLines::OnScreenAndStandardOutput
  std::uint8_t attr = 0x07;
  int top = 1, bottom = 24;
  int row = 1, column = 1;
};

/// Current attribute from foreground 0 to 31 (16 to 31 blink) and background 0 to 15; error 5 otherwise.
void SetColours(Screen& screen, int foreground, int background,
                std::source_location where = std::source_location::current());

/// Blanks the viewport's rows in the current attribute; the cursor goes to its first row, column 1.
void ClearViewport(Screen& screen);

/// Confines console output to rows `top` to `bottom`, cursor to row `top`, column 1; nothing is cleared.
/// Does nothing when standard output is redirected. Error 5 for rows outside 1 to 25 or top above bottom.
void SetViewport(Screen& screen, int top, int bottom, std::source_location where = std::source_location::current());

/// Viewport rows 1 to 25, cursor at row 1, column 1.
void ResetViewport(Screen& screen);

/// Prints `text` and a new line at the cursor (or to standard output with CR LF when redirected;
/// both, when copied there).
void PrintLine(Screen& screen, std::string_view text);

/// Whether PrintLine writes to standard output (it is not a terminal) rather than to the screen.
bool ConsoleIsRedirected(const Screen& screen);

/// The console cursor, row and column from 1 (column 81: a wrap is pending).
struct ConsoleCursor {
  int row;
  int column;
};

/// Where the next printed character goes.
ConsoleCursor CursorPosition(const Screen& screen);

}  // namespace fenlimar
