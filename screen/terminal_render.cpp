#include "screen/terminal_render.h"

#include <charconv>

namespace fenlimar {
namespace {

// Code page 437 as the board's screen shows it, control bytes included as their glyphs.
constexpr std::string_view kGlyphs[256] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",  // 0xh
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",  // 1xh
    " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+", ",", "-", ".", "/",  // 2xh
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ":", ";", "<", "=", ">", "?",  // 3xh
    "@", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",  // 4xh
    "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "\\", "]", "^", "_",  // 5xh
    "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",  // 6xh
    "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|", "}", "~", "⌂",  // 7xh
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",  // 8xh
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",  // 9xh
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",  // Axh
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",  // Bxh
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",  // Cxh
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",  // Dxh
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",  // Exh
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", " ",  // Fxh
};

// The PC palette runs black, blue, green, cyan, red, magenta, brown, grey;
// ANSI runs black, red, green, yellow, blue, magenta, cyan, white.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Cells of unchanged text that are cheaper to print again than to jump over.
constexpr int kReprintLimit = 3;

void AppendNumber(int n, std::string& out) {
  char digits[12];
  const auto res = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, res.ptr);
}

void AppendParameter(int n, bool& first, std::string& out) {
  if (!first) out += ';';
  first = false;
  AppendNumber(n, out);
}

int ForegroundCode(int attr) {
  const int fg = attr & 0x0F;
  return fg < 8 ? 30 + kAnsiColour[fg] : 90 + kAnsiColour[fg - 8];
}

int BackgroundCode(int attr) { return 40 + kAnsiColour[(attr >> 4) & 0x07]; }

bool Blinks(int attr) { return (attr & 0x80) != 0; }

// Prints one cell at the cursor. After the terminal's last column a wrap is
// pending and the next character's place depends on the terminal, so the
// cursor counts as unknown until the next absolute move.
void PrintCell(int index, ScreenCell cell, TerminalSize size, TerminalPicture& shown, TerminalState& state,
               std::string& out) {
  RenderAttr(static_cast<std::uint8_t>(cell >> 8), state, out);
  out += kGlyphs[cell & 0xFF];
  shown.cells[static_cast<size_t>(index)] = cell;
  shown.sent[static_cast<size_t>(index)] = true;
  if (++state.column >= size.columns) state.row = state.column = -1;
}

// Whether the cells from `from` up to `to` (exclusive) on one row can be printed again
// instead of moving over them: the terminal shows them already, in the current rendition.
bool CanReprint(const ScreenBuffer& next, const TerminalPicture& shown, const TerminalState& state, int from, int to) {
  for (int i = from; i < to; ++i) {
    const auto u = static_cast<size_t>(i);
    if (!next.written[u] || !shown.sent[u] || shown.cells[u] != next.cells[u]) return false;
    if ((next.cells[u] >> 8) != state.attr) return false;
  }
  return true;
}

}  // namespace

std::string_view Cp437Glyph(std::uint8_t ch) { return kGlyphs[ch]; }

void RenderCursorMove(int row, int column, TerminalState& state, std::string& out) {
  if (state.row == row && state.column == column) return;
  if (state.row == row && state.column >= 0 && column > state.column) {
    out += "\x1b[";
    if (column - state.column > 1) AppendNumber(column - state.column, out);
    out += 'C';
  } else if (column == 0 && state.row == row && state.column >= 0) {
    out += '\r';
  } else if (column == 0 && state.row >= 0 && state.column >= 0 && row == state.row + 1) {
    out += "\r\n";  // never on the terminal's last row: the caller only moves to rows that exist
  } else {
    out += "\x1b[";
    if (row > 0 || column > 0) AppendNumber(row + 1, out);
    if (column > 0) {
      out += ';';
      AppendNumber(column + 1, out);
    }
    out += 'H';
  }
  state.row = row;
  state.column = column;
}

void RenderAttr(std::uint8_t attr, TerminalState& state, std::string& out) {
  if (state.attr == attr) return;
  bool first = true;
  out += "\x1b[";
  if (state.attr < 0) {
    AppendParameter(0, first, out);
    if (Blinks(attr)) AppendParameter(5, first, out);
    AppendParameter(ForegroundCode(attr), first, out);
    AppendParameter(BackgroundCode(attr), first, out);
  } else {
    if (Blinks(attr) != Blinks(state.attr)) AppendParameter(Blinks(attr) ? 5 : 25, first, out);
    if (ForegroundCode(attr) != ForegroundCode(state.attr)) AppendParameter(ForegroundCode(attr), first, out);
    if (BackgroundCode(attr) != BackgroundCode(state.attr)) AppendParameter(BackgroundCode(attr), first, out);
  }
  out += 'm';
  state.attr = attr;
}

void RenderFrame(const ScreenBuffer& next, TerminalSize size, TerminalPicture& shown, TerminalState& state,
                 std::string& out) {
  const int rows = size.rows < kScreenRows ? size.rows : kScreenRows;
  const int columns = size.columns < kScreenColumns ? size.columns : kScreenColumns;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < columns; ++x) {
      const int i = y * kScreenColumns + x;
      const auto u = static_cast<size_t>(i);
      if (!next.written[u]) continue;
      if (shown.sent[u] && shown.cells[u] == next.cells[u]) continue;
      const int gap = x - state.column;
      if (state.row == y && gap > 0 && gap <= kReprintLimit && CanReprint(next, shown, state, i - gap, i)) {
        for (int j = i - gap; j < i; ++j) PrintCell(j, next.cells[static_cast<size_t>(j)], size, shown, state, out);
      } else {
        RenderCursorMove(y, x, state, out);
      }
      PrintCell(i, next.cells[u], size, shown, state, out);
    }
  }
}

void RenderRedraw(const ScreenBuffer& next, TerminalSize size, TerminalPicture& shown, TerminalState& state,
                  std::string& out) {
  shown = TerminalPicture{};
  state = TerminalState{};
  bool any = false;
  for (bool w : next.written) any = any || w;
  if (!any) return;
  // The erase fills with the current background: plain colours first.
  out += "\x1b[0m\x1b[H\x1b[2J";
  state.row = 0;
  state.column = 0;
  RenderFrame(next, size, shown, state, out);
}

void RenderPlainShownCursor(TerminalState& state, std::string& out) {
  out += "\x1b[0m\x1b[?25h";
  state.attr = -1;
}

void RenderLeaveScreen(TerminalSize size, TerminalState& state, std::string& out) {
  RenderPlainShownCursor(state, out);
  if (size.rows > kScreenRows) {
    RenderCursorMove(kScreenRows, 0, state, out);
  } else {
    RenderCursorMove(size.rows - 1, 0, state, out);
    out += "\r\n";
  }
  state.row = state.column = -1;
}

}  // namespace fenlimar
