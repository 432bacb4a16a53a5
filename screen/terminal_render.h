// The terminal writer's pure half: turns the screen's cells and what the
// terminal is believed to show into the bytes that bring the terminal up to
// date. It does no I/O, so it can be tested by replaying its bytes.
//
// Output is limited to cursor positioning (CUP, CUF, CR, CR LF), 16-colour
// SGR, the whole-screen erase of a redraw (ED 2), showing the cursor when the
// screen is left and UTF-8 glyphs from one fixed code page 437 table: no byte
// of a cell ever reaches the terminal as a control code.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "screen/screen_buffer.h"

namespace fenlimar {

/// What the terminal is believed to show: the cells sent to it, and which were sent.
struct TerminalPicture {
  std::array<ScreenCell, kScreenCells> cells{};
  std::array<bool, kScreenCells> sent{};
};

/// The terminal's cursor (from 0; -1: not known, e.g. after a wrap is pending) and
/// its current rendition (the attribute last set; -1: not known).
struct TerminalState {
  int row = -1;
  int column = -1;
  int attr = -1;
};

/// The terminal's size in rows and columns.
struct TerminalSize {
  int rows = kScreenRows;
  int columns = kScreenColumns;
};

/// The UTF-8 glyph of a code page 437 byte (00h, 20h and FFh: a blank).
std::string_view Cp437Glyph(std::uint8_t ch);

/// Appends to `out` the bytes that draw every written cell of `next` that the terminal
/// does not already show, within the top-left 80 × 25 part that fits `size`, and updates
/// `shown` and `state` to match.
void RenderFrame(const ScreenBuffer& next, TerminalSize size, TerminalPicture& shown, TerminalState& state,
                 std::string& out);

/// Appends the bytes that draw the screen again from nothing, whatever the terminal shows
/// now (after a resize, or when continued after a stop): plain colours, home, erase, then
/// every written cell that fits `size`. `shown` and `state` are forgotten first and match
/// the terminal after. Nothing when no cell has been written.
void RenderRedraw(const ScreenBuffer& next, TerminalSize size, TerminalPicture& shown, TerminalState& state,
                  std::string& out);

/// Appends what leaves the screen standing for the shell: the terminal's own colours and
/// the cursor shown, then the move to the start of the line below the 80 × 25 screen (row 26
/// when the terminal has it, else a new line from the last row it shows, which scrolls it by
/// one). The colours go first because many terminals fill a line scrolled in with the current
/// background, and the shell's prompt stands on that line. The cursor and the rendition count
/// as unknown after it.
void RenderLeaveScreen(TerminalSize size, TerminalState& state, std::string& out);

/// The terminal's own colours and the cursor shown again, as every hand-back starts.
void RenderPlainShownCursor(TerminalState& state, std::string& out);

/// Appends the cheapest move of the cursor to `row`, `column` (from 0).
void RenderCursorMove(int row, int column, TerminalState& state, std::string& out);

/// Appends the SGR change from the current rendition to `attr`, if any.
void RenderAttr(std::uint8_t attr, TerminalState& state, std::string& out);

}  // namespace fenlimar
