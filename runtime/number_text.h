// Numbers as the program shows them, and the rounding of reals to integers.
#pragma once

#include <cstdint>
#include <source_location>

#include "runtime/text.h"

namespace fenlimar {

/// The text form of a single-precision real: a sign position ("-" or a blank),
/// then up to 7 significant digits in plain or exponent form (" 101.5625", " 1E+07").
/// Error 6 for an infinity or a NaN, which no real of the run can hold.
Text NumberText(float x, std::source_location where = std::source_location::current());

/// `x` rounded to the nearest integer, ties to even. `width` is 16 or 32;
/// error 6 when the result does not fit a signed integer of that width.
std::int32_t RoundHalfEven(double x, int width,
                           std::source_location where = std::source_location::current());

}  // namespace fenlimar
