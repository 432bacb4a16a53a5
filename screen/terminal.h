// The terminal writer: the only code that sends bytes to the terminal. It
// draws the cells that changed since the last frame, as code page 437 glyphs
// in UTF-8, tracking the terminal's cursor and colours.
#pragma once

namespace fenlimar {

/// Chooses where the screen is drawn: standard output when it is a terminal, else the
/// controlling terminal when it can be opened for writing, else nowhere.
void OpenTerminal();

/// Tests: makes OpenTerminal draw on `fd` (not a terminal of the run's own; -1: nowhere)
/// instead of choosing.
void OverrideTerminal(int fd);

/// Whether the screen is drawn on standard output.
bool TerminalIsStdout();

/// Draws what changed since the last frame, now (before a pause, a report, the end).
void PresentFrame();

/// Draws a frame when the last one is older than about 1/60 s.
void PresentIfDue();

/// Before a report on standard output: draws what is pending and puts the terminal's
/// cursor at the console cursor; after it the writer no longer knows where the cursor is.
void PrepareTerminalForReport();

/// At every end of the run: draws what is pending, shows the cursor (at the console cursor
/// unless a report has moved it since), resets the colours, and lets the terminal go.
void RestoreTerminal();

}  // namespace fenlimar
