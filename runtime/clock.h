// The clock: ticks at the PC's rate for the pauses, nanoseconds for the frames'
// pace, sleeps for the lock's waits and the short steps, and the local date and
// time. All that the run times goes through it.
//
// Two implementations are chosen at link time: clock_system.cpp for the
// program, and a settable one for the tests (tests/fake_clock.cpp).
#pragma once

#include <cstdint>

namespace fenlimar {

/// The PC clock's rate: 1,193,182 / 65,536 ticks a second.
constexpr double kTicksPerSecond = 1193182.0 / 65536.0;

/// Local date and time of day, to the hundredth of a second.
struct LocalTime {
  int year = 1990, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};

/// Ticks since an arbitrary moment; never goes backwards.
std::int64_t TickCount();

/// The same clock in nanoseconds, for what is timed finer than a tick (the frames' pace).
std::int64_t ClockNanoseconds();

/// Sleeps until TickCount() has reached `tick`; may return early when a signal arrives.
void SleepUntilTick(std::int64_t tick);

/// Sleeps for `milliseconds` (the growing window's steps, the key prompt's pause); may return
/// early when a signal arrives.
void SleepMilliseconds(int milliseconds);

/// The local date and time now.
LocalTime LocalTimeNow();

}  // namespace fenlimar
