#include "runtime/key_prompt.h"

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

// Puts the terminal's settings back on every way out of the wait.
struct TerminalSettingsGuard {
  termios saved{};
  bool active = false;
  TerminalSettingsGuard() {
    if (::tcgetattr(0, &saved) != 0) return;
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active = ::tcsetattr(0, TCSANOW, &raw) == 0;
  }
  ~TerminalSettingsGuard() {
    if (active) ::tcsetattr(0, TCSANOW, &saved);
  }
  TerminalSettingsGuard(const TerminalSettingsGuard&) = delete;
  TerminalSettingsGuard& operator=(const TerminalSettingsGuard&) = delete;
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
    char key = 0;
    for (;;) {
      ssize_t n = ::read(0, &key, 1);
      if (n < 0 && errno == EINTR) {
        CheckInterrupt();
        continue;
      }
      break;
    }
  }
  WriteStdoutUnchecked("\r\n");
}

}  // namespace fenlimar
