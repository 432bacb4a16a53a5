/*
 * All functions share one static clock whose state carries over between tests; ticks and
 * nanoseconds advance independently.
 */
#include "tests/fake_clock.h"

namespace fenlimar {

FakeClock& TestClock() {
  static FakeClock clock;
  return clock;
}

std::int64_t TickCount() {
  ++TestClock().reads;
  return TestClock().ticks;
}

std::int64_t ClockNanoseconds() { return TestClock().nanoseconds += 1'000'000; }

void SleepUntilTick(std::int64_t tick) {
  FakeClock& c = TestClock();
  // A tick already reached adds nothing; from 5, waiting for 8 adds 3 to ticksSlept.
  if (tick > c.ticks) {
    c.ticksSlept += tick - c.ticks;
    c.ticks = tick;
  }
}

void SleepMilliseconds(int milliseconds) {
  TestClock().millisecondsSlept += milliseconds;
  TestClock().nanoseconds += static_cast<std::int64_t>(milliseconds) * 1'000'000;
}

LocalTime LocalTimeNow() { return TestClock().now; }

}  // namespace fenlimar
