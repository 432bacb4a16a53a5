#include "screen/key_prompt.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "runtime/clock.h"
#include "runtime/error_report.h"
#include "runtime/signals.h"
#include "screen/screen.h"

namespace fenlimar {
namespace {

// The prompt's brief pause before it discards what was typed.
constexpr int kPauseMs = 200;
// The key is waited for in steps this long, so that a signal that lands just
// before a wait is acted on soon all the same.
constexpr int kWaitStepMs = 200;

}  // namespace

void KeyPrompt(Screen& screen) {
  if (!KeyboardOnStdin(screen)) return;
  std::string prompt = "\r\n";
  prompt += ErrorMessage(MakeErrorCode(kClassText, kTextHitAnyKey));
  WriteReport(screen, prompt);
  SleepMilliseconds(kPauseMs);
  CheckInterrupt();
  ::tcflush(0, TCIFLUSH);  // keys typed before and during the pause do not count
  for (;;) {
    CheckInterrupt();
    PresentIfAsked(screen);  // Ctrl-Z, a resize: the screen, the report and the prompt drawn again
    if (!KeyboardOnStdin(screen)) return;
    pollfd p{0, POLLIN, 0};
    const int ready = ::poll(&p, 1, kWaitStepMs);
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    if (ready < 0) break;
    char key = 0;
    if (::read(0, &key, 1) < 0 && errno == EINTR) continue;
    break;
  }
  WriteReport(screen, "\r\n");
}

}  // namespace fenlimar
