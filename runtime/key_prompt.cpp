#include "runtime/key_prompt.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "runtime/clock.h"
#include "runtime/error_report.h"
#include "runtime/signals.h"
#include "runtime/standard_output.h"

namespace fenlimar {
namespace {

// The key is waited for in steps this long, so that a signal that lands just
// before a wait is acted on soon all the same.
constexpr int kWaitStepMs = 200;

// Puts the terminal's settings back on every way out of the wait, and while
// the process is stopped.
struct TerminalSettingsGuard {
  termios saved{};
  bool known = false;
  bool active = false;
  TerminalSettingsGuard() {
    known = ::tcgetattr(0, &saved) == 0;
    Apply();
  }
  ~TerminalSettingsGuard() { Restore(); }
  TerminalSettingsGuard(const TerminalSettingsGuard&) = delete;
  TerminalSettingsGuard& operator=(const TerminalSettingsGuard&) = delete;

  void Apply() {
    if (!known) return;
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active = ::tcsetattr(0, TCSANOW, &raw) == 0;
  }
  void Restore() {
    if (active) ::tcsetattr(0, TCSANOW, &saved);
    active = false;
  }
};

}  // namespace

void KeyPrompt() {
  std::string prompt = "\r\n";
  prompt += ErrorMessage(MakeErrorCode(kClassText, 7));
  WriteStdoutUnchecked(prompt);
  {
    TerminalSettingsGuard guard;
    SleepMilliseconds(200);
    CheckInterrupt();
    ::tcflush(0, TCIFLUSH);  // keys typed before and during the pause do not count
    for (;;) {
      CheckInterrupt();
      if (TakeStopRequest()) {
        // Ctrl-Z: stopped with the terminal's own settings; continued, the prompt again.
        guard.Restore();
        StopProcess();
        guard.Apply();
        WriteStdoutUnchecked(prompt);
        continue;
      }
      pollfd p{0, POLLIN, 0};
      const int ready = ::poll(&p, 1, kWaitStepMs);
      if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
      if (ready < 0) break;
      char key = 0;
      if (::read(0, &key, 1) < 0 && errno == EINTR) continue;
      break;
    }
  }
  WriteStdoutUnchecked("\r\n");
}

}  // namespace fenlimar
