#include "screen/pause.h"

#include <cstdint>

#include "runtime/clock.h"
#include "runtime/signals.h"
#include "screen/terminal.h"

namespace fenlimar {
namespace {

// Sleeps until the tick count reaches `target`; a signal ends the run from here.
void WaitForTick(std::int64_t target) {
  PresentFrame();  // what the pause shows must be on the screen first
  for (;;) {
    CheckInterrupt();
    if (TickCount() >= target) return;
    SleepUntilTick(target);
  }
}

}  // namespace

void PauseTicks(int n) {
  const auto ticks = static_cast<std::uint16_t>(n);
  if (ticks == 0) return;
  // The count is continuous here, so "until the low 16 bits reach start + n" is n ticks.
  WaitForTick(TickCount() + ticks);
}

void PauseSeconds(int n) {
  const auto count = static_cast<std::uint16_t>(n);
  if (count == 0) return;
  const std::uint32_t ticks = static_cast<std::uint32_t>(count) * 18u;
  WaitForTick(TickCount() + ticks);
}

}  // namespace fenlimar
