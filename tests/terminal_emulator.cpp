/*
 * Feed cuts the input into escape sequences, CR, LF and UTF-8 glyphs, and hands them to Csi,
 * LineFeed and Print. These share the cursor, the colours, the pending wrap and a row-major grid
 * of cells, all of which carry over from one Feed call to the next; input that is not recognised
 * adds a line to the fault list. Differences checks the grid against a ScreenBuffer, FromCapture
 * fills an emulator from captured text, and ToScreen turns a grid back into a ScreenBuffer.
 */
#include "tests/terminal_emulator.h"

#include <charconv>
#include <cstdio>
#include <map>

#include "screen/terminal_render.h"

namespace fenlimar::testing {
namespace {

// ANSI colour number to the PC palette's.
constexpr int kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// An empty parameter becomes -1, so "1;;5" gives {1, -1, 5} and an empty string gives {-1}. The
// result therefore has at least one entry, which is what lets a bare SGR reach the reset branch in
// Csi.
std::vector<int> Parameters(std::string_view params) {
  std::vector<int> out;
  size_t start = 0;
  for (;;) {
    const size_t end = params.find(';', start);
    const std::string_view p =
        params.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    int v = 0;
    if (!p.empty()) std::from_chars(p.data(), p.data() + p.size(), v);
    out.push_back(p.empty() ? -1 : v);
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

std::string Escaped(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

}  // namespace

TerminalEmulator::TerminalEmulator(int rows, int columns)
    : rows_(rows), columns_(columns), cells_(static_cast<size_t>(rows * columns)) {}

// Packs blink into bit 7, the background into bits 4-6 and the foreground into bits 0-3: SGR 97;44
// gives foreground 15 and background 1, so 1Fh. One default colour is enough to make the whole
// attribute -1.
int TerminalEmulator::Attr() const {
  if (fg_ < 0 || bg_ < 0) return -1;
  return (blink_ ? 0x80 : 0) | (bg_ << 4) | fg_;
}

// Keeps the column, so only a CR or a wrap returns to the left edge. On the bottom row the cursor
// stays and the grid moves up instead.
void TerminalEmulator::LineFeed() {
  if (row_ < rows_ - 1) {
    ++row_;
    return;
  }
  cells_.erase(cells_.begin(), cells_.begin() + columns_);
  // The line scrolled in takes the current colours, as xterm fills it; in
  // default colours it is left as never drawn.
  const int attr = Attr();
  cells_.resize(static_cast<size_t>(rows_ * columns_),
                attr < 0 ? EmulatedCell{} : EmulatedCell{" ", attr, sequence_, bg_});
}

// A glyph in the last column leaves the cursor there, and the wrap waits for the next glyph.
// Filling the bottom right cell thus does not scroll the screen.
void TerminalEmulator::Print(std::string glyph) {
  if (wrapPending_) {
    column_ = 0;
    LineFeed();
    wrapPending_ = false;
  }
  EmulatedCell& cell = cells_[static_cast<size_t>(row_ * columns_ + column_)];
  cell.glyph = std::move(glyph);
  cell.attr = Attr();
  cell.paintedAt = sequence_++;
  cell.background = bg_;
  if (column_ == columns_ - 1) {
    wrapPending_ = true;
  } else {
    ++column_;
  }
}

void TerminalEmulator::Csi(std::string_view params, char final) {
  // Handled before the parameters are parsed, since "?25" is not a plain number; the pending wrap
  // is left as it was.
  if (params == "?25" && (final == 'l' || final == 'h')) {
    cursorVisible_ = final == 'h';
    return;
  }
  const std::vector<int> p = Parameters(params);
  // A missing, empty or zero parameter takes the fallback, so both "A" and "0A" move up one row.
  auto arg = [&p](size_t i, int fallback) { return i < p.size() && p[i] > 0 ? p[i] : fallback; };
  switch (final) {
    case 'H':
    case 'f':
      // Positions arrive counted from 1 and are clamped to the grid: on 25 rows, "99;5H" gives
      // row_ 24 and column_ 4.
      row_ = std::min(arg(0, 1), rows_) - 1;
      column_ = std::min(arg(1, 1), columns_) - 1;
      break;
    case 'A': row_ = std::max(row_ - arg(0, 1), 0); break;
    case 'B': row_ = std::min(row_ + arg(0, 1), rows_ - 1); break;
    case 'C': column_ = std::min(column_ + arg(0, 1), columns_ - 1); break;
    case 'D': column_ = std::max(column_ - arg(0, 1), 0); break;
    case 'J':
      // The whole-screen erase and the erase from the cursor to the end; the blanks take
      // the current colours, as with tmux.
      if (params != "2" && !params.empty()) {
        faults_.push_back("CSI " + std::string(params) + final);
        return;
      }
      // Blanks take the current sequence number without advancing it, and the cursor stays where
      // it is.
      for (size_t i = params.empty() ? static_cast<size_t>(row_ * columns_ + column_) : 0; i < cells_.size(); ++i)
        cells_[i] = EmulatedCell{" ", Attr(), sequence_, bg_};
      break;
    case 'K':
      // The erase from the cursor to the end of its line.
      if (!params.empty()) {
        faults_.push_back("CSI " + std::string(params) + final);
        return;
      }
      for (int x = column_; x < columns_; ++x)
        cells_[static_cast<size_t>(row_ * columns_ + x)] = EmulatedCell{" ", Attr(), sequence_, bg_};
      break;
    case 'm':
      // Parameters apply from left to right, so "0;31;44" resets first and then sets foreground 4
      // on background 1, attribute 14h. Bright foregrounds come from 90-97; bold (1) ends up as a
      // fault.
      for (int v : p) {
        if (v <= 0) {
          fg_ = bg_ = -1;
          blink_ = false;
        } else if (v == 5) {
          blink_ = true;
        } else if (v == 25) {
          blink_ = false;
        } else if (v >= 30 && v <= 37) {
          fg_ = kPcColour[v - 30];
        } else if (v >= 90 && v <= 97) {
          fg_ = 8 + kPcColour[v - 90];
        } else if (v >= 40 && v <= 47) {
          bg_ = kPcColour[v - 40];
        } else if (v == 39) {
          fg_ = -1;
        } else if (v == 49) {
          bg_ = -1;
        } else {
          faults_.push_back("SGR " + std::to_string(v));
        }
      }
      break;
    default: faults_.push_back("CSI " + std::string(params) + final); return;
  }
  // Without this, a glyph sent after a cursor move would first wrap to the next line instead of
  // landing at the new position. The branches that return early keep the wrap.
  wrapPending_ = false;
}

void TerminalEmulator::Feed(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == 0x1B) {
      if (i + 1 < bytes.size() && bytes[i + 1] == '[') {
        size_t j = i + 2;
        while (j < bytes.size() && (static_cast<unsigned char>(bytes[j]) < 0x40 || bytes[j] > 0x7E)) ++j;
        // Nothing is held over for the next call, so a sequence must arrive whole within one Feed.
        if (j >= bytes.size()) {
          faults_.push_back("unfinished " + Escaped(bytes.substr(i)));
          return;
        }
        // For ESC [5;10H the parameters are "5;10" and the final byte is 'H'.
        Csi(bytes.substr(i + 2, j - i - 2), bytes[j]);
        i = j + 1;
      } else {
        faults_.push_back("ESC " + Escaped(bytes.substr(i, 2)));
        i += 2;
      }
      continue;
    }
    if (c == '\r') {
      column_ = 0;
      wrapPending_ = false;
      ++i;
      continue;
    }
    if (c == '\n') {
      LineFeed();
      ++i;
      continue;
    }
    // Besides control characters, this catches bytes that cannot begin a UTF-8 character:
    // continuation bytes, C0h, C1h and those above F4h. Just the one byte is skipped.
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xC2) || c > 0xF4) {
      faults_.push_back("byte " + Escaped(bytes.substr(i, 1)));
      ++i;
      continue;
    }
    const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (i + length > bytes.size()) {
      faults_.push_back("cut UTF-8 " + Escaped(bytes.substr(i)));
      return;
    }
    // C1 controls encoded in UTF-8 would act on some terminals.
    if (length == 2 && c == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0) faults_.push_back("C1 control");
    Print(std::string(bytes.substr(i, length)));
    i += length;
  }
}

// An unwritten cell must still match a fresh EmulatedCell, "#" with attribute -1, so a stray blank
// counts as a difference. Only the area both grids cover is compared.
std::string Differences(const ScreenBuffer& screen, const TerminalEmulator& terminal) {
  std::string out;
  for (int y = 0; y < terminal.rows() && y < kScreenRows; ++y) {
    for (int x = 0; x < terminal.columns() && x < kScreenColumns; ++x) {
      const auto i = static_cast<size_t>(y * kScreenColumns + x);
      const EmulatedCell& got = terminal.At(y, x);
      std::string want = "#";
      int wantAttr = -1;
      if (screen.written[i]) {
        // The low byte of a cell is the character and the high byte its attribute: 1F41h is 'A' in
        // 1Fh.
        want = std::string(Cp437Glyph(static_cast<std::uint8_t>(screen.cells[i] & 0xFF)));
        wantAttr = screen.cells[i] >> 8;
      }
      if (got.glyph == want && got.attr == wantAttr) continue;
      char buf[160];
      // The mask makes the default attribute -1 print as FF.
      std::snprintf(buf, sizeof buf, "row %d col %d: want '%s' %02X, shows '%s' %02X\n", y + 1, x + 1, want.c_str(),
                    wantAttr & 0xFF, got.glyph.c_str(), got.attr & 0xFF);
      out += buf;
    }
  }
  return out;
}

TerminalEmulator FromCapture(std::string_view capture, int rows, int columns) {
  TerminalEmulator t(rows, columns);
  int row = 1;
  size_t start = 0;
  while (start < capture.size() && row <= rows) {
    size_t end = capture.find('\n', start);
    if (end == std::string_view::npos) end = capture.size();
    // Each line is placed by its row number, because a line feed would keep the column and could
    // scroll at the bottom. Colours still carry over from line to line.
    t.Feed("\x1b[" + std::to_string(row) + "H");
    t.Feed(capture.substr(start, end - start));
    ++row;
    start = end + 1;
  }
  return t;
}

}  // namespace fenlimar::testing

namespace fenlimar::testing {

ScreenBuffer ToScreen(const TerminalEmulator& terminal) {
  std::map<std::string, std::uint8_t> bytes;
  // Counting down lets the lowest byte win when several share a glyph, as later assignments
  // overwrite earlier ones.
  for (int b = 255; b >= 0; --b)
    bytes[std::string(Cp437Glyph(static_cast<std::uint8_t>(b)))] = static_cast<std::uint8_t>(b);
  ScreenBuffer s;
  for (int y = 0; y < terminal.rows() && y < kScreenRows; ++y) {
    for (int x = 0; x < terminal.columns() && x < kScreenColumns; ++x) {
      const EmulatedCell& c = terminal.At(y, x);
      const auto it = bytes.find(c.glyph);
      // Glyphs with no code page 437 byte are skipped too, and so stay as a new ScreenBuffer has
      // them.
      if (c.attr < 0 || it == bytes.end()) continue;
      s.cells[static_cast<size_t>(y * kScreenColumns + x)] = MakeCell(it->second, static_cast<std::uint8_t>(c.attr));
      s.written[static_cast<size_t>(y * kScreenColumns + x)] = true;
    }
  }
  return s;
}

}  // namespace fenlimar::testing
