// The terminal writer's pure half: turns the screen's cells and what the
// terminal is believed to show into the bytes that bring the terminal up to
// date. It does no I/O, so it can be tested by replaying its bytes.
//
// Output is limited to cursor positioning (CUP, CUF, CR, CR LF), 16-colour
// SGR (or, on a terminal without colours, reverse video and bold), the erases
// that make the whole window the run's (ED 2 at a redraw, EL and ED beyond the
// 80 x 25 part at the first frame), hiding and showing the cursor and the
// glyphs of one fixed code page 437 table: UTF-8, or where the locale is not
// UTF-8, plain ASCII and the terminal's own line-drawing set. No byte of a cell
// ever reaches the terminal as a control code.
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
  int lineDrawing = -1;  ///< whether the line-drawing set is in use (-1: not known)
};

/// The terminal's size in rows and columns.
struct TerminalSize {
  int rows = kScreenRows;
  int columns = kScreenColumns;
};

/// The UTF-8 glyph of a code page 437 byte (00h, 20h and FFh: a blank).
std::string_view Cp437Glyph(std::uint8_t ch);

/// Every code page 437 byte as one printable character: its UTF-8 glyph (`utf8`), else the
/// nearest plain ASCII character (box lines as + - | =, shades as #).
const std::array<std::string_view, 256>& Cp437Glyphs(bool utf8);

/// What a terminal is sent, from its terminfo entry and the locale; the default is a colour
/// terminal in a UTF-8 locale.
struct TerminalAbilities {
  bool colours = true;                ///< eight colours or more; else reverse video and bold
  bool cursorVisibility = true;       ///< the cursor can be hidden and shown again
  bool utf8 = true;                   ///< the locale's character set is UTF-8
  std::string lineDrawing = {};       ///< without UTF-8: the terminal's line-drawing pairs (acsc)
  std::string enterLineDrawing = {};  ///< and the sequences in and out of that set (smacs, rmacs)
  std::string exitLineDrawing = {};
};

/// How each code page 437 byte goes to one terminal: its text, and whether that text is
/// sent inside the terminal's line-drawing set.
struct TerminalGlyphs {
  std::array<std::string_view, 256> text{};
  std::array<bool, 256> lineDrawing{};
  std::string enterLineDrawing, exitLineDrawing;
  bool colours = true;
  bool cursorVisibility = true;
};

/// The glyphs and renditions for a terminal with `abilities`.
TerminalGlyphs MakeTerminalGlyphs(const TerminalAbilities& abilities);

/// A colour terminal in a UTF-8 locale, as the default TerminalAbilities.
const TerminalGlyphs& Utf8ColourGlyphs();

/// Appends to `out` the bytes that draw every written cell of `next` that the terminal
/// does not already show, within the top-left 80 × 25 part that fits `size`, and updates
/// `shown` and `state` to match.
void RenderFrame(const ScreenBuffer& next, TerminalSize size, TerminalPicture& shown, TerminalState& state,
                 std::string& out, const TerminalGlyphs& glyphs = Utf8ColourGlyphs());

/// Appends the bytes that draw the screen again from nothing, whatever the terminal shows
/// now (after a resize, or when continued after a stop): plain colours, home, erase, then
/// every written cell that fits `size`. `shown` and `state` are forgotten first and match
/// the terminal after. Nothing when no cell has been written.
void RenderRedraw(const ScreenBuffer& next, TerminalSize size, TerminalPicture& shown, TerminalState& state,
                  std::string& out, const TerminalGlyphs& glyphs = Utf8ColourGlyphs());

/// Appends the erase of everything the terminal shows outside the top-left 80 × 25 part, in
/// its own colours (`attr` -1) or in the background of `attr`: the first frame makes the whole
/// window the run's without a clear of the 80 × 25 part, whose cells the screen draws itself
/// (or leaves as they were), and a screen cleared to one colour at the end covers the window.
void RenderClearOutside(TerminalSize size, TerminalState& state, std::string& out, int attr = -1,
                        const TerminalGlyphs& glyphs = Utf8ColourGlyphs());

/// Appends what leaves the screen standing for the shell: the terminal's own colours and
/// the cursor shown, then the move to the start of the line below the 80 × 25 screen (row 26
/// when the terminal has it, else a new line from the last row it shows, which scrolls it by
/// one). The colours go first because many terminals fill a line scrolled in with the current
/// background, and the shell's prompt stands on that line. The cursor and the rendition count
/// as unknown after it.
void RenderLeaveScreen(TerminalSize size, TerminalState& state, std::string& out,
                       const TerminalGlyphs& glyphs = Utf8ColourGlyphs());

/// The terminal's own colours, its own character set and the cursor shown again, as every
/// hand-back starts.
void RenderPlainShownCursor(TerminalState& state, std::string& out, const TerminalGlyphs& glyphs = Utf8ColourGlyphs());

/// Appends the hiding of the cursor, where the terminal can hide it.
void RenderHideCursor(std::string& out, const TerminalGlyphs& glyphs = Utf8ColourGlyphs());

/// Appends the cheapest move of the cursor to `row`, `column` (from 0).
void RenderCursorMove(int row, int column, TerminalState& state, std::string& out);

/// Appends the SGR change from the current rendition to `attr`, if any.
void RenderAttr(std::uint8_t attr, TerminalState& state, std::string& out,
                const TerminalGlyphs& glyphs = Utf8ColourGlyphs());

}  // namespace fenlimar
