// A settable clock for the tests, linked in place of the system clock:
// sleeping moves the tick count forward at once, and each reading of the
// nanoseconds finds a millisecond gone (the run's own work takes time too).
#pragma once

#include <cstdint>

#include "runtime/clock.h"

namespace fenlimar {

struct FakeClock {
  std::int64_t ticks = 0;
  LocalTime now{};
  std::int64_t ticksSlept = 0;   ///< ticks waited in SleepUntilTick since the last reset
  int millisecondsSlept = 0;     ///< milliseconds asked of SleepMilliseconds
  int reads = 0;                 ///< calls of TickCount
  std::int64_t nanoseconds = 0;  ///< what ClockNanoseconds last gave
};

/// The clock the tests run on.
FakeClock& TestClock();

}  // namespace fenlimar
