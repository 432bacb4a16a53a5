// The key prompt after an error report, at a terminal someone sees.
#pragma once

namespace fenlimar {

struct Screen;

/// Where standard input is the keyboard the run holds (KeyboardOnStdin): writes CR LF and
/// "Hit any key to return to system", pauses briefly, discards keys typed so far, waits for
/// one key press (not echoed: the screen holds the keyboard), all of its bytes (an escape
/// sequence, a character of several bytes), then writes CR LF. A stop or a resize
/// meanwhile is served by the screen, which draws the report and the prompt again; a run sent
/// to the background stops waiting, as nobody can answer it there. Elsewhere it does nothing.
void KeyPrompt(Screen& screen);

}  // namespace fenlimar
