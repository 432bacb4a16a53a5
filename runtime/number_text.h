// Numbers as the program shows them and as its own files write them, and the rounding of
// reals to integers.
#pragma once

#include <charconv>
#include <cstdint>
#include <source_location>
#include <string_view>

#include "runtime/text.h"

namespace fenlimar {

/// Reads `word`, all of it, as a decimal number with no sign and no leading zero (0 itself
/// allowed): the form the marker file and the commit record write their numbers in.
template <class T>
bool ParseDecimal(std::string_view word, T& out) {
  if (word.empty() || (word.size() > 1 && word[0] == '0')) return false;
  const auto [end, err] = std::from_chars(word.data(), word.data() + word.size(), out);
  return err == std::errc{} && end == word.data() + word.size() && out >= 0;
}

/// The text form of a single-precision real: a sign position ("-" or a blank),
/// then up to 7 significant digits in plain or exponent form (" 101.5625", " 1E+07").
/// Error 6 for an infinity or a NaN, which no real of the run can hold.
Text NumberText(float x, std::source_location where = std::source_location::current());

/// `x` rounded to the nearest integer, ties to even. `width` is 16 or 32;
/// error 6 when the result does not fit a signed integer of that width.
std::int32_t RoundHalfEven(double x, int width, std::source_location where = std::source_location::current());

}  // namespace fenlimar
