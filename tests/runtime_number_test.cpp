/*
 * Checks how single-precision numbers turn into text and how doubles round to signed 16- or 32-bit
 * integers. Both conversions are driven by tables of input and wanted result, with edge values
 * next to ordinary ones. RaisedCode turns a raised RunError into its code, so a failure is
 * compared like any other result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "runtime/number_text.h"
#include "tests/runtime_raised.h"

namespace fenlimar::testing {
namespace {

TEST(RuntimeNumberText, SignPositionAndSevenSignificantDigits) {
  struct Case {
    float x;
    const char* want;
  };
  // Seven significant digits are kept, and a tie on the last goes up: 1234.5625 gives 1234.563,
  // where ties to even would give 1234.562. Small values stay in plain form while seven places
  // after the point hold them, so 0.0000012 is plain but 0.00000015, needing eight, takes an
  // exponent.
  const Case cases[] = {
      // The values the program shows, and their form.
      {0.0f, " 0"},
      {7.0f, " 7"},
      {1234.0f, " 1234"},
      {99999.0f, " 99999"},
      {100000.0f, " 100000"},
      {101.5625f, " 101.5625"},
      {1234.5625f, " 1234.563"},
      {1234567.5f, " 1234568"},
      {9999999.0f, " 9999999"},
      {10000000.0f, " 1E+07"},
      {12345678.0f, " 1.234568E+07"},
      {0.5f, " .5"},
      {0.0001f, " .0001"},
      {0.0000001f, " .0000001"},
      {0.00000015f, " 1.5E-07"},
      {0.01234567f, " 1.234567E-02"},
      {-2.5f, "-2.5"},
      // The edges around them.
      {-0.0f, " 0"},
      {-1.0f, "-1"},
      {-101.5625f, "-101.5625"},
      {-0.0001f, "-.0001"},
      {-12345678.0f, "-1.234568E+07"},
      {6500.0f / 64.0f, " 101.5625"},
      {16777215.0f, " 1.677722E+07"},
      {16777216.0f, " 1.677722E+07"},
      {1e-8f, " 1E-08"},       // seven 9s carry into a new leading 1
      {9999.9999f, " 10000"},  // the carry moves the point
      {0.99999994f, " .9999999"},
      {0.0000012f, " .0000012"},  // last digit exactly 7 places after the point
      {0.00001234567f, " 1.234567E-05"},
      {0.1f, " .1"},
      {1.0f / 3.0f, " .3333333"},
      {2.0f / 3.0f, " .6666667"},
      {123.456f, " 123.456"},
      {99999.99f, " 99999.99"},
      {1e38f, " 1E+38"},
      {std::numeric_limits<float>::max(), " 3.402823E+38"},
      {std::numeric_limits<float>::denorm_min(), " 1.401298E-45"},
  };
  for (const Case& c : cases) EXPECT_EQ(NumberText(c.x), c.want) << "x = " << c.x;
}

TEST(RuntimeNumberText, NonFiniteRealOverflows) {
  // The text is dropped on purpose: a call that returned would make RaisedCode give 0, which fails
  // the comparison.
  EXPECT_EQ(RaisedCode([] { NumberText(std::numeric_limits<float>::infinity()); }), kOverflow);
  EXPECT_EQ(RaisedCode([] { NumberText(-std::numeric_limits<float>::infinity()); }), kOverflow);
  EXPECT_EQ(RaisedCode([] { NumberText(std::numeric_limits<float>::quiet_NaN()); }), kOverflow);
}

TEST(RuntimeRoundHalfEven, NearestIntegerTiesToEvenWithinTheWidth) {
  // Lies inside the 32-bit range, so no row may want this number as a real result.
  constexpr int kFails = 1 << 30;  // marks an expected error 6
  struct Case {
    double x;
    int width;
    long long want;
  };
  // 0.49999999999999994 is the largest double below one half; adding 0.5 and taking the floor
  // would wrongly give 1.
  const Case cases[] = {
      {28.5, 16, 28},
      {29.5, 16, 30},
      {34.5, 16, 34},
      {-2.5, 16, -2},
      {-0.5, 16, 0},
      {40.0 - 11.0 / 2.0, 16, 34},
      {40.0 - 21.0 / 2.0, 16, 30},
      {1.5, 16, 2},
      {2.5, 16, 2},
      {-1.5, 16, -2},
      {0.49999999999999994, 16, 0},
      {2.5000001, 16, 3},
      {-7.6, 16, -8},
      {32767.0, 16, 32767},
      {32767.49, 16, 32767},
      {32767.5, 16, kFails},
      {-32768.5, 16, -32768},
      {-32768.51, 16, kFails},
      {40000.0, 16, kFails},
      {40000.0, 32, 40000},
      {2147483647.49, 32, 2147483647},
      {2147483647.5, 32, kFails},
      {-2147483648.5, 32, -2147483648LL},
      {-2147483649.0, 32, kFails},
      {1e10, 32, kFails},
      {std::numeric_limits<double>::infinity(), 32, kFails},
      {-std::numeric_limits<double>::infinity(), 16, kFails},
      {std::numeric_limits<double>::quiet_NaN(), 16, kFails},
  };
  for (const Case& c : cases) {
    long long got = 0;
    const int error = RaisedCode([&] { got = RoundHalfEven(c.x, c.width); });
    if (c.want == kFails) {
      EXPECT_EQ(error, kOverflow) << c.x << " width " << c.width;
    } else {
      // Checked apart from the value, because got stays 0 after a raise and would satisfy a row
      // that wants 0.
      EXPECT_EQ(error, 0) << c.x << " width " << c.width;
      EXPECT_EQ(got, c.want) << c.x << " width " << c.width;
    }
  }
}

}  // namespace
}  // namespace fenlimar::testing
