// The date and time texts of the footer.
#pragma once

#include "runtime/clock.h"
#include "runtime/text.h"

namespace fenlimar {

/// MM-DD-YYYY.
Text DateText(const LocalTime& t);
/// HH:MM:SS of `t` rounded to the nearest second (hundredths of 50 or more carry on).
Text TimeText(const LocalTime& t);

/// The same for the clock's time now.
Text DateText();
Text TimeText();

}  // namespace fenlimar
