// A small terminal for the tests: applies the bytes the writer sends (cursor
// positioning, SGR, UTF-8 glyphs, CR, LF, cursor visibility, the whole-screen
// erase) to a grid of cells, with the pending wrap after the last column and
// scrolling at the bottom as real terminals do (the line scrolled in filled
// with the current background, as xterm fills it). Anything else it does not
// know is noted as a fault, so output that would drive a terminal in other
// ways shows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "screen/screen_buffer.h"

namespace fenlimar::testing {

struct EmulatedCell {
  std::string glyph = "#";  ///< what the terminal showed before anything was drawn
  int attr = -1;            ///< the PC attribute from the SGR state, -1 for default colours
  int paintedAt = -1;       ///< sequence number of the last glyph that went here
  int background = -1;      ///< the PC background colour alone (an erase sets no foreground), -1 default
};

class TerminalEmulator {
 public:
  TerminalEmulator(int rows, int columns);

  /// Applies `bytes`.
  void Feed(std::string_view bytes);

  const EmulatedCell& At(int row, int column) const { return cells_[static_cast<size_t>(row * columns_ + column)]; }
  int rows() const { return rows_; }
  int columns() const { return columns_; }
  int cursorRow() const { return row_; }
  int cursorColumn() const { return column_; }
  bool cursorVisible() const { return cursorVisible_; }
  /// Whether the rendition is the terminal's default (after SGR 0 and nothing since).
  bool defaultRendition() const { return fg_ < 0 && bg_ < 0 && !blink_; }
  /// Sequences and bytes the emulator does not accept, in order.
  const std::vector<std::string>& faults() const { return faults_; }

 private:
  void Print(std::string glyph);
  void LineFeed();
  void Csi(std::string_view params, char final);
  int Attr() const;

  int rows_, columns_;
  std::vector<EmulatedCell> cells_;
  int row_ = 0, column_ = 0;
  bool wrapPending_ = false;
  int fg_ = -1, bg_ = -1;
  bool blink_ = false;
  bool cursorVisible_ = true;
  int sequence_ = 0;
  std::vector<std::string> faults_;
};

/// The cells of `screen` that `terminal` does not show as the writer should: written
/// cells as their glyph and attribute, unwritten cells untouched; one line per cell.
std::string Differences(const ScreenBuffer& screen, const TerminalEmulator& terminal);

/// Reads the output of `tmux capture-pane -p -e -N` into an emulator.
TerminalEmulator FromCapture(std::string_view capture, int rows, int columns);

}  // namespace fenlimar::testing

namespace fenlimar::testing {

/// The emulator's grid as screen cells: glyphs back to code page 437 (a blank as 20h),
/// cells in default colours or never drawn as not written.
ScreenBuffer ToScreen(const TerminalEmulator& terminal);

}  // namespace fenlimar::testing
