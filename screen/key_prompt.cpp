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
// The bytes of one key press come together; the rest of a sequence is waited for this
// long at most (a lone Escape has none).
constexpr int kRestOfKeyMs = 100;

// The next byte of the key press on standard input, or -1 when none comes in time.
int NextByteOfKey() {
  pollfd p{0, POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&p, 1, kRestOfKeyMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return -1;
    unsigned char byte = 0;
    const ssize_t n = ::read(0, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    return n == 1 ? byte : -1;
  }
}

// Reads what is left of the key press that began with `first`, so that none of it is left
// for the shell: the rest of an escape sequence (an arrow, a function key: ESC [ or ESC O
// and the bytes up to the final one; Alt and a key: ESC and that key) or of a character of
// several bytes in UTF-8.
void ReadRestOfKey(unsigned char first) {
  if (first == 0x1B) {
    const int second = NextByteOfKey();
    if (second == 'O') {
      NextByteOfKey();
    } else if (second == '[') {
      // Parameters and intermediates (20h to 3Fh) up to the final byte (40h to 7Eh).
      for (int b = NextByteOfKey(); b >= 0x20 && b < 0x40; b = NextByteOfKey()) {
      }
    }
    return;
  }
  const int more = first >= 0xF8 ? 0 : first >= 0xF0 ? 3 : first >= 0xE0 ? 2 : first >= 0xC0 ? 1 : 0;
  for (int i = 0; i < more && NextByteOfKey() >= 0; ++i) {
  }
}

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
    unsigned char key = 0;
    const ssize_t n = ::read(0, &key, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n == 1) ReadRestOfKey(key);
    break;
  }
  WriteReport(screen, "\r\n");
}

}  // namespace fenlimar
