#include "screen/terminal_render.h"

#include <charconv>

namespace fenlimar {
namespace {

// Code page 437 as the board's screen shows it, control bytes included as their glyphs.
constexpr std::array<std::string_view, 256> kGlyphs = {
    " ", "☺", "☻",  "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀",  "♪", "♫", "☼",  // 0xh
    "►", "◄", "↕",  "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟",  "↔", "▲", "▼",  // 1xh
    " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+", ",",  "-", ".", "/",  // 2xh
    "0", "1", "2",  "3", "4", "5", "6", "7", "8", "9", ":", ";", "<",  "=", ">", "?",  // 3xh
    "@", "A", "B",  "C", "D", "E", "F", "G", "H", "I", "J", "K", "L",  "M", "N", "O",  // 4xh
    "P", "Q", "R",  "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "\\", "]", "^", "_",  // 5xh
    "`", "a", "b",  "c", "d", "e", "f", "g", "h", "i", "j", "k", "l",  "m", "n", "o",  // 6xh
    "p", "q", "r",  "s", "t", "u", "v", "w", "x", "y", "z", "{", "|",  "}", "~", "⌂",  // 7xh
    "Ç", "ü", "é",  "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î",  "ì", "Ä", "Å",  // 8xh
    "É", "æ", "Æ",  "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£",  "¥", "₧", "ƒ",  // 9xh
    "á", "í", "ó",  "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼",  "¡", "«", "»",  // Axh
    "░", "▒", "▓",  "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝",  "╜", "╛", "┐",  // Bxh
    "└", "┴", "┬",  "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠",  "═", "╬", "╧",  // Cxh
    "╨", "╤", "╥",  "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄",  "▌", "▐", "▀",  // Dxh
    "α", "ß", "Γ",  "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞",  "φ", "ε", "∩",  // Exh
    "≡", "±", "≥",  "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ",  "²", "■", " ",  // Fxh
};

// The same glyphs for a terminal that takes no UTF-8: the nearest plain ASCII character.
constexpr std::array<std::string_view, 256> kAsciiGlyphs = {
    " ", "o", "o",  "v", "+", "+", "+", "*", "*", "o", "o", "m", "f",  "d", "d", "*",  // 0xh
    ">", "<", "|",  "!", "P", "S", "_", "|", "^", "v", ">", "<", "L",  "-", "^", "v",  // 1xh
    " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+", ",",  "-", ".", "/",  // 2xh
    "0", "1", "2",  "3", "4", "5", "6", "7", "8", "9", ":", ";", "<",  "=", ">", "?",  // 3xh
    "@", "A", "B",  "C", "D", "E", "F", "G", "H", "I", "J", "K", "L",  "M", "N", "O",  // 4xh
    "P", "Q", "R",  "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "\\", "]", "^", "_",  // 5xh
    "`", "a", "b",  "c", "d", "e", "f", "g", "h", "i", "j", "k", "l",  "m", "n", "o",  // 6xh
    "p", "q", "r",  "s", "t", "u", "v", "w", "x", "y", "z", "{", "|",  "}", "~", "^",  // 7xh
    "C", "u", "e",  "a", "a", "a", "a", "c", "e", "e", "e", "i", "i",  "i", "A", "A",  // 8xh
    "E", "a", "A",  "o", "o", "o", "u", "u", "y", "O", "U", "c", "L",  "Y", "P", "f",  // 9xh
    "a", "i", "o",  "u", "n", "N", "a", "o", "?", "-", "-", "2", "4",  "!", "<", ">",  // Axh
    "#", "#", "#",  "|", "+", "+", "+", "+", "+", "+", "|", "+", "+",  "+", "+", "+",  // Bxh
    "+", "+", "+",  "+", "-", "+", "+", "+", "+", "+", "+", "+", "+",  "=", "+", "+",  // Cxh
    "+", "+", "+",  "+", "+", "+", "+", "+", "+", "+", "+", "#", "#",  "#", "#", "#",  // Dxh
    "a", "B", "G",  "p", "S", "s", "u", "t", "F", "T", "O", "d", "8",  "f", "e", "n",  // Exh
    "=", "+", ">",  "<", "(", ")", "/", "~", "o", ".", ".", "v", "n",  "2", "#", " ",  // Fxh
};

// The code page 437 bytes the VT100 line-drawing set has a character for, and that
// character's name in a terminfo entry's pairs (acsc): shades, lines, corners, tees.
constexpr std::pair<std::uint8_t, char> kLineDrawing[] = {
    {0xB0, 'a'}, {0xB1, 'a'}, {0xB2, 'a'}, {0xB3, 'x'}, {0xB4, 'u'}, {0xB5, 'u'}, {0xB6, 'u'}, {0xB7, 'k'},
    {0xB8, 'k'}, {0xB9, 'u'}, {0xBA, 'x'}, {0xBB, 'k'}, {0xBC, 'j'}, {0xBD, 'j'}, {0xBE, 'j'}, {0xBF, 'k'},
    {0xC0, 'm'}, {0xC1, 'v'}, {0xC2, 'w'}, {0xC3, 't'}, {0xC4, 'q'}, {0xC5, 'n'}, {0xC6, 't'}, {0xC7, 't'},
    {0xC8, 'm'}, {0xC9, 'l'}, {0xCA, 'v'}, {0xCB, 'w'}, {0xCC, 't'}, {0xCD, 'q'}, {0xCE, 'n'}, {0xCF, 'v'},
    {0xD0, 'v'}, {0xD1, 'w'}, {0xD2, 'w'}, {0xD3, 'm'}, {0xD4, 'm'}, {0xD5, 'l'}, {0xD6, 'l'}, {0xD7, 'n'},
    {0xD8, 'n'}, {0xD9, 'j'}, {0xDA, 'l'}, {0xDB, '0'}, {0xF1, 'g'}, {0xF2, 'z'}, {0xF3, 'y'}, {0xF8, 'f'},
};

// One-character texts for the bytes a terminal's line-drawing pairs name.
constexpr std::array<std::string_view, 128> MakeCharacterTexts() {
  std::array<std::string_view, 128> texts{};
  for (int c = 32; c < 127; ++c) texts[static_cast<size_t>(c)] = kGlyphs[static_cast<size_t>(c)];
  return texts;
}
constexpr std::array<std::string_view, 128> kCharacterTexts = MakeCharacterTexts();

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
               std::string& out, const TerminalGlyphs& glyphs) {
  RenderAttr(static_cast<std::uint8_t>(cell >> 8), state, out, glyphs);
  const auto ch = static_cast<size_t>(cell & 0xFF);
  if (!glyphs.enterLineDrawing.empty() && state.lineDrawing != static_cast<int>(glyphs.lineDrawing[ch])) {
    out += glyphs.lineDrawing[ch] ? glyphs.enterLineDrawing : glyphs.exitLineDrawing;
    state.lineDrawing = glyphs.lineDrawing[ch];
  }
  out += glyphs.text[ch];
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

const std::array<std::string_view, 256>& Cp437Glyphs(bool utf8) { return utf8 ? kGlyphs : kAsciiGlyphs; }

TerminalGlyphs MakeTerminalGlyphs(const TerminalAbilities& abilities) {
  TerminalGlyphs g;
  g.text = Cp437Glyphs(abilities.utf8);
  g.colours = abilities.colours;
  g.cursorVisibility = abilities.cursorVisibility;
  if (abilities.utf8 || abilities.enterLineDrawing.empty() || abilities.exitLineDrawing.empty()) return g;
  // The pairs name a line-drawing character and what the terminal takes for it in its set.
  const std::string& pairs = abilities.lineDrawing;
  bool any = false;
  for (auto [byte, name] : kLineDrawing) {
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
      const auto sent = static_cast<unsigned char>(pairs[i + 1]);
      if (pairs[i] != name || sent < 32 || sent > 126) continue;
      g.text[byte] = kCharacterTexts[sent];
      g.lineDrawing[byte] = true;
      any = true;
      break;
    }
  }
  if (any) {
    g.enterLineDrawing = abilities.enterLineDrawing;
    g.exitLineDrawing = abilities.exitLineDrawing;
  }
  return g;
}

const TerminalGlyphs& Utf8ColourGlyphs() {
  static const TerminalGlyphs glyphs = MakeTerminalGlyphs(TerminalAbilities{});
  return glyphs;
}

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

void RenderAttr(std::uint8_t attr, TerminalState& state, std::string& out, const TerminalGlyphs& glyphs) {
  if (state.attr == attr) return;
  bool first = true;
  out += "\x1b[";
  if (!glyphs.colours) {
    // Without colours the screen's parts still stand apart: a coloured background in
    // reverse video, a bright foreground in bold.
    AppendParameter(0, first, out);
    if ((attr & 0x08) != 0) AppendParameter(1, first, out);
    if (Blinks(attr)) AppendParameter(5, first, out);
    if ((attr & 0x70) != 0) AppendParameter(7, first, out);
  } else if (state.attr < 0) {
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
                 std::string& out, const TerminalGlyphs& glyphs) {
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
        for (int j = i - gap; j < i; ++j)
          PrintCell(j, next.cells[static_cast<size_t>(j)], size, shown, state, out, glyphs);
      } else {
        RenderCursorMove(y, x, state, out);
      }
      PrintCell(i, next.cells[u], size, shown, state, out, glyphs);
    }
  }
}

void RenderRedraw(const ScreenBuffer& next, TerminalSize size, TerminalPicture& shown, TerminalState& state,
                  std::string& out, const TerminalGlyphs& glyphs) {
  shown = TerminalPicture{};
  state = TerminalState{};
  bool any = false;
  for (bool w : next.written) any = any || w;
  if (!any) return;
  // The erase fills with the current background: plain colours first.
  out += "\x1b[0m\x1b[H\x1b[2J";
  state.row = 0;
  state.column = 0;
  RenderFrame(next, size, shown, state, out, glyphs);
}

void RenderClearOutside(TerminalSize size, TerminalState& state, std::string& out, int attr,
                        const TerminalGlyphs& glyphs) {
  if (size.columns <= kScreenColumns && size.rows <= kScreenRows) return;
  // The erases fill with the current background.
  if (attr >= 0) {
    RenderAttr(static_cast<std::uint8_t>(attr), state, out, glyphs);
  } else {
    out += "\x1b[0m";
    state.attr = -1;
  }
  if (size.columns > kScreenColumns) {
    const int rows = size.rows < kScreenRows ? size.rows : kScreenRows;
    for (int y = 0; y < rows; ++y) {
      RenderCursorMove(y, kScreenColumns, state, out);
      out += "\x1b[K";
    }
  }
  if (size.rows > kScreenRows) {
    RenderCursorMove(kScreenRows, 0, state, out);
    out += "\x1b[J";
  }
}

void RenderPlainShownCursor(TerminalState& state, std::string& out, const TerminalGlyphs& glyphs) {
  out += "\x1b[0m";
  if (!glyphs.exitLineDrawing.empty() && state.lineDrawing != 0) out += glyphs.exitLineDrawing;
  if (glyphs.cursorVisibility) out += "\x1b[?25h";
  state.attr = -1;
  state.lineDrawing = 0;
}

void RenderHideCursor(std::string& out, const TerminalGlyphs& glyphs) {
  if (glyphs.cursorVisibility) out += "\x1b[?25l";
}

void RenderLeaveScreen(TerminalSize size, TerminalState& state, std::string& out, const TerminalGlyphs& glyphs) {
  RenderPlainShownCursor(state, out, glyphs);
  if (size.rows > kScreenRows) {
    RenderCursorMove(kScreenRows, 0, state, out);
  } else {
    RenderCursorMove(size.rows - 1, 0, state, out);
    out += "\r\n";
  }
  state.row = state.column = -1;
}

}  // namespace fenlimar
