// Pauses on the clock's ticks (about 18.2 a second). A pause ends early when
// the screen's terminal becomes another job's: nobody looks at it any more.
#pragma once

namespace fenlimar {

struct Screen;

/// Waits `n` × 18 ticks, `n` read as unsigned 16 bits; 0 returns at once without reading the
/// clock.
void PauseSeconds(Screen& screen, int n);

}  // namespace fenlimar
