// The system's clocks: the monotonic clock for ticks, the local time of day.
#include <time.h>

#include "runtime/clock.h"

namespace fenlimar {
namespace {

// The PC clock ticks 1,193,182 times in 65,536 seconds; in these units a
// second is 1,193,182 and a tick 65,536.
constexpr std::int64_t kUnitsPerSecond = 1193182;
constexpr std::int64_t kUnitsPerTick = 65536;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

}  // namespace

std::int64_t ClockNanoseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec;
}

std::int64_t TickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const std::int64_t units =
      static_cast<std::int64_t>(ts.tv_sec) * kUnitsPerSecond + ts.tv_nsec * kUnitsPerSecond / kNanosPerSecond;
  return units / kUnitsPerTick;
}

void SleepUntilTick(std::int64_t tick) {
  // The first moment at which TickCount() reaches `tick`.
  const std::int64_t units = tick * kUnitsPerTick;
  timespec ts{};
  ts.tv_sec = units / kUnitsPerSecond;
  ts.tv_nsec = ((units % kUnitsPerSecond) * kNanosPerSecond + kUnitsPerSecond - 1) / kUnitsPerSecond;
  if (ts.tv_nsec >= kNanosPerSecond) {
    ts.tv_sec += 1;
    ts.tv_nsec -= kNanosPerSecond;
  }
  // Returns early on a signal; the caller looks at the clock and the signal.
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
}

void SleepMilliseconds(int milliseconds) {
  timespec ts{};
  ts.tv_sec = milliseconds / 1000;
  ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1'000'000;
  nanosleep(&ts, nullptr);
}

LocalTime LocalTimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  LocalTime t;
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec;
  t.hundredths = static_cast<int>(ts.tv_nsec / 10'000'000);
  return t;
}

}  // namespace fenlimar
