#include "screen/pause.h"

#include <algorithm>
#include <cstdint>

#include "runtime/clock.h"
#include "runtime/signals.h"
#include "screen/screen.h"

namespace fenlimar {
namespace {

// A signal wakes the sleep; one that lands just before it waits this long at most.
constexpr std::int64_t kWakeTicks = 2;

// Sleeps until the tick count reaches `target`, drawing nothing unless a signal asks
// for it (a resize, a stop); an ending signal ends the run from here. A pause holds
// a screen for someone to look at: once the run's terminal is another job's (Ctrl-Z
// and `bg`), it waits no more.
void WaitForTick(Screen& screen, std::int64_t target) {
  PresentFrame(screen);  // what the pause shows must be on the screen first
  for (;;) {
    CheckInterrupt();
    PresentIfAsked(screen);
    if (TerminalIsOpen(screen) && !ScreenIsSeen(screen)) return;
    const std::int64_t now = TickCount();
    if (now >= target) return;
    SleepUntilTick(std::min(target, now + kWakeTicks));
  }
}

}  // namespace

void PauseSeconds(Screen& screen, int n) {
  const auto count = static_cast<std::uint16_t>(n);
  if (count == 0) return;
  const std::uint32_t ticks = static_cast<std::uint32_t>(count) * 18u;
  WaitForTick(screen, TickCount() + ticks);
}

}  // namespace fenlimar
