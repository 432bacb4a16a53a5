// Console output: the current colours, a viewport of rows, a cursor with a
// pending wrap, printing lines that scroll only the viewport's rows.
#pragma once

#include <source_location>
#include <string_view>

namespace fenlimar {

/// Starts the console for a run: colours 07h, viewport rows 1 to 24, cursor at row 1, column 1.
/// `redirected`: standard output is not a terminal, so PrintLine writes there instead.
void InitConsole(bool redirected);

/// Current attribute from foreground 0 to 31 (16 to 31 blink) and background 0 to 15; error 5 otherwise.
void SetColours(int foreground, int background, std::source_location where = std::source_location::current());

/// Blanks the viewport's rows in the current attribute; the cursor goes to its first row, column 1.
void ClearViewport();

/// Confines console output to rows `top` to `bottom`, cursor to row `top`, column 1; nothing is cleared.
/// Does nothing when standard output is redirected. Error 5 for rows outside 1 to 25 or top above bottom.
void SetViewport(int top, int bottom, std::source_location where = std::source_location::current());

/// Viewport rows 1 to 25, cursor at row 1, column 1.
void ResetViewport();

/// Prints `text` and a new line at the cursor (or to standard output with CR LF when redirected).
void PrintLine(std::string_view text);

/// Whether PrintLine writes to standard output (it is not a terminal) rather than to the screen.
bool ConsoleIsRedirected();

/// The console cursor, row and column from 1 (column 81: a wrap is pending).
struct ConsoleCursor {
  int row;
  int column;
};

/// Where the next printed character goes.
ConsoleCursor CursorPosition();

}  // namespace fenlimar
