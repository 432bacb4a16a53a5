/*
 * Pins down how a LocalTime becomes the date and time texts. Most checks pass a fixed time
 * straight to DateText and TimeText; the last sets the shared test clock and calls the same
 * functions without an argument.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/date_time_text.h"
#include "tests/fake_clock.h"

namespace fenlimar::testing {
namespace {

using namespace std::string_literals;

LocalTime At(int hour, int minute, int second, int hundredths) {
  LocalTime t;
  t.year = 1990;
  t.month = 7;
  t.day = 4;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  t.hundredths = hundredths;
  return t;
}

// The cases sit on both sides of the half second: 49 hundredths leave the second alone, 50 carry,
// through the minute and the hour if need be.
TEST(RuntimeDateTimeText, TimeRoundsToTheNearestSecond) {
  struct Case {
    LocalTime t;
    const char* want;
  };
  const Case cases[] = {
      {At(10, 59, 59, 50), "11:00:00"},
      {At(10, 59, 59, 49), "10:59:59"},
      {At(12, 34, 59, 50), "12:35:00"},
      {At(0, 0, 0, 0), "00:00:00"},
      {At(9, 5, 3, 99), "09:05:04"},
      {At(23, 59, 59, 49), "23:59:59"},
      // The last half second of the day carries into the hour; the date is not advanced
      // with it, so the time reads 24:00:00 rather than jumping back to the day's start.
      {At(23, 59, 59, 50), "24:00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(TimeText(c.t), c.want);
}

TEST(RuntimeDateTimeText, DateIsMonthDayYear) {
  struct Case {
    int year, month, day;
    const char* want;
  };
  const Case cases[] = {
      {1990, 7, 4, "07-04-1990"},
      {2024, 12, 31, "12-31-2024"},
      {2000, 1, 1, "01-01-2000"},
  };
  for (const Case& c : cases) {
    // This time of day would round up to 24:00:00, so 12-31-2024 coming back unchanged shows that
    // rounding never reaches the date.
    LocalTime t = At(23, 59, 59, 99);
    t.year = c.year;
    t.month = c.month;
    t.day = c.day;
    EXPECT_EQ(DateText(t), c.want);
  }
}

TEST(RuntimeDateTimeText, TextsOfTheClockNow) {
  // The clock outlives this test, so its time is put back at the end; EXPECT rather than ASSERT
  // lets a failing check still reach that line.
  const LocalTime saved = TestClock().now;
  TestClock().now = At(10, 59, 59, 50);
  TestClock().now.month = 11;
  TestClock().now.day = 9;
  TestClock().now.year = 2031;
  EXPECT_EQ(DateText(), "11-09-2031");
  EXPECT_EQ(TimeText(), "11:00:00");
  TestClock().now = saved;
}

}  // namespace
}  // namespace fenlimar::testing
