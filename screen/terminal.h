// The terminal writer: the only code that sends bytes to the terminal. It
// draws the cells that changed since the last frame, as code page 437 glyphs
// in UTF-8, tracking the terminal's cursor and colours. Its frames are also
// where the run serves the screen's signals (a stop, a resize) and where a
// redirected standard output is written out, so that it keeps pace.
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

/// Whether the screen is drawn anywhere: a terminal was found and has not failed.
bool TerminalIsOpen();

/// Brings every output up to date now (before a pause, after a step that must be seen):
/// first serves a stop or a redraw a signal asked for, then draws what changed since the
/// last frame and writes out standard output's buffer. A failed write to standard output
/// raises; an ending signal during a blocked write ends the run from here.
void PresentFrame();

/// PresentFrame, when the last frame is older than the frame interval (1/20 s); else
/// only a look at the clock. A stop or a redraw asked for waits until then.
void PresentIfDue();

/// Whether the last frame is older than the frame interval: a look at the clock and no more.
bool FrameIsDue();

/// PresentFrame only when a signal asked for a stop or a redraw (waits: the pauses).
void PresentIfAsked();

/// Before a report on standard output: draws what is pending and puts the terminal's
/// cursor, shown, at the console cursor in plain colours; after it the writer no longer
/// knows where the cursor is.
void PrepareTerminalForReport();

/// Where RestoreTerminal leaves the cursor.
enum class CursorAtEnd {
  ConsoleCursor,  ///< at the console cursor, unless a report has moved it (the cleared screen)
  BelowScreen,    ///< at the start of the line below the 25 rows (the screen stays for the shell)
};

/// At every end of the run: draws what is pending, puts the cursor as `where` says, shows it,
/// resets the colours and lets the terminal go. Never raises, and gives up on a terminal
/// that takes nothing for a moment.
void RestoreTerminal(CursorAtEnd where);

}  // namespace fenlimar
