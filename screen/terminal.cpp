#include "screen/terminal.h"

namespace fenlimar {

// Placeholder until the terminal writer lands: the screen is kept in memory only.
void OpenTerminal() {}
bool TerminalIsStdout() { return false; }
void PresentFrame() {}
void PresentIfDue() {}
void PrepareTerminalForReport() {}
void RestoreTerminal() {}

}  // namespace fenlimar
