#include "runtime/date_time_text.h"

#include <cstdio>

namespace fenlimar {

Text DateText(const LocalTime& t) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", t.month % 100, t.day % 100, t.year % 10000);
  return Text(buf, 10);
}

Text TimeText(const LocalTime& t) {
  int seconds = t.hour * 3600 + t.minute * 60 + t.second + (t.hundredths >= 50 ? 1 : 0);
  // The last half second of a day rounds to 24:00:00, as the clock's rounding gives it.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", (seconds / 3600) % 100, (seconds / 60) % 60, seconds % 60);
  return Text(buf, 8);
}

Text DateText() { return DateText(LocalTimeNow()); }
Text TimeText() { return TimeText(LocalTimeNow()); }

}  // namespace fenlimar
