// The key prompt after an error report at an interactive console.
#pragma once

namespace fenlimar {

/// Writes CR LF and "Hit any key to return to system", pauses briefly, discards keys typed
/// so far, waits for one key without echo (terminal settings restored), then writes CR LF.
/// Ctrl-Z stops it with the settings restored; continued, it writes the prompt again.
void KeyPrompt();

}  // namespace fenlimar
