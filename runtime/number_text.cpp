#include "runtime/number_text.h"

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/error_report.h"

namespace fenlimar {

Text NumberText(float x, std::source_location where) {
  // An overflowing operation ends the run before its result is stored, so a
  // non-finite real here is an overflow that got through.
  if (!std::isfinite(x)) RaiseError(kOverflow, where);
  Text out(1, std::signbit(x) && x != 0.0f ? '-' : ' ');
  if (x == 0.0f) return out + "0";
  // 16 significant digits of the exact value, correctly rounded.
  char buf[40] = {};
  std::snprintf(buf, sizeof buf, "%.15e", std::fabs(static_cast<double>(x)));
  std::string digits;
  digits += buf[0];
  digits.append(buf + 2, 15);
  int exponent = std::atoi(buf + 18);  // |x| = d.ddd... x 10^exponent
  // Keep 7 digits, rounding half up on the 8th.
  std::string d = digits.substr(0, 7);
  int places = exponent + 1;  // digits before the decimal point
  if (digits[7] >= '5') {
    int i = 6;
    while (i >= 0 && d[static_cast<size_t>(i)] == '9') d[static_cast<size_t>(i--)] = '0';
    if (i < 0) {
      d.assign(1, '1');
      ++places;
    } else {
      ++d[static_cast<size_t>(i)];
    }
  }
  while (d.size() > 1 && d.back() == '0') d.pop_back();
  const int n = static_cast<int>(d.size());
  if (places <= 7 && places - n >= -7) {
    if (places >= n) {
      out += d;
      out.append(static_cast<size_t>(places - n), '0');
    } else if (places > 0) {
      out += d.substr(0, static_cast<size_t>(places));
      out += '.';
      out += d.substr(static_cast<size_t>(places));
    } else {
      out += '.';
      out.append(static_cast<size_t>(-places), '0');
      out += d;
    }
  } else {
    out += d[0];
    if (n > 1) {
      out += '.';
      out += d.substr(1);
    }
    const int e = places - 1;
    out += 'E';
    out += e >= 0 ? '+' : '-';
    char eb[16];
    std::snprintf(eb, sizeof eb, "%02d", e < 0 ? -e : e);
    out += eb;
  }
  return out;
}

std::int32_t RoundHalfEven(double x, int width, std::source_location where) {
  if (!std::isfinite(x)) RaiseError(kOverflow, where);
  const double r = std::nearbyint(x);  // the run keeps round-to-nearest-even throughout
  const double lo = width == 16 ? -32768.0 : -2147483648.0;
  const double hi = width == 16 ? 32767.0 : 2147483647.0;
  if (r < lo || r > hi) RaiseError(kOverflow, where);
  return static_cast<std::int32_t>(r);
}

}  // namespace fenlimar
