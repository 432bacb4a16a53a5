// Screens as pictures for the tests: a rectangle of cells as rows of glyphs
// beside rows of attribute letters, so a failing comparison shows the cell.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "screen/screen_buffer.h"

namespace fenlimar::testing {

/// Letters for attributes in a picture; an attribute without a letter shows as '?',
/// a cell never written as '-'.
using AttrLegend = std::map<std::uint8_t, char>;

/// Rows `top` to `bottom`, columns `left` to `right` (from 1) of `screen`: per row the
/// glyphs, two blanks, then one legend letter per cell.
std::string Picture(const ScreenBuffer& screen, int top, int left, int bottom, int right, const AttrLegend& legend);

/// Joins rows of glyphs with rows of attribute letters as Picture prints them.
std::string Expected(const std::vector<std::string>& glyphs, const std::vector<std::string>& attrs);

/// The glyph shown for a cell's character (UTF-8).
std::string Glyph(ScreenCell cell);

/// Every cell of `screen` written as `ch` in `attr`.
void Fill(Screen& screen, std::uint8_t ch, std::uint8_t attr);

/// The whole of `screen` filled with a pattern of written cells (distinct characters per row
/// and column, attribute 07h), so that any cell a routine changes shows.
void FillPattern(Screen& screen);

}  // namespace fenlimar::testing
