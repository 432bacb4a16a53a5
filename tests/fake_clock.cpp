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

void SleepUntilTick(std::int64_t tick) {
  FakeClock& c = TestClock();
  if (tick > c.ticks) {
    c.ticksSlept += tick - c.ticks;
    c.ticks = tick;
  }
}

void SleepMilliseconds(int milliseconds) { TestClock().millisecondsSlept += milliseconds; }

LocalTime LocalTimeNow() { return TestClock().now; }

}  // namespace fenlimar
