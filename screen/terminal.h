// The terminal writer: the only code that sends bytes to the terminal. It
// draws the cells that changed since the last frame, as code page 437 glyphs
// in UTF-8, tracking the terminal's cursor and colours. Its frames are also
// where the run serves the screen's signals (a stop, a resize), where it
// looks whether the terminal is still its own (a job in the background draws
// nothing and leaves the terminal's settings alone) and where a redirected
// standard output is written out, so that it keeps pace.
//
// While the screen is up the run holds the terminal's keyboard: echo and line
// input are off (signal keys still act, output processing is as it was), so
// that keys typed during the run never reach the screen; they are left for
// the shell. Every end, and every stop, gives the settings back.
#pragma once

#include <string_view>

namespace fenlimar {

/// Chooses where the screen is drawn: standard output when it is a terminal, else the
/// controlling terminal when it can be opened for writing, else nowhere.
void OpenTerminal();

/// Tests: makes OpenTerminal draw on `fd` (not a terminal of the run's own; -1: nowhere)
/// instead of choosing; `asStdout`: as if it were standard output (where reports go).
void OverrideTerminal(int fd, bool asStdout = false);

/// Whether the screen is drawn on standard output.
bool TerminalIsStdout();

/// Whether the screen is drawn anywhere: a terminal was found and has not failed.
bool TerminalIsOpen();

/// Whether the screen can be seen now: it is drawn on a terminal that is not another job's
/// (the run is in the terminal's foreground process group, or the terminal is not the run's
/// controlling one, where job control does not reach). Looks at the terminal.
bool ScreenIsSeen();

/// Whether standard input is the keyboard the run holds: the controlling terminal the
/// screen is drawn on, with the run in its foreground. Where a key can be waited for.
bool KeyboardOnStdin();

/// Brings every output up to date now (before a pause, after a step that must be seen):
/// first serves a stop or a redraw a signal asked for, then, when the terminal is the run's,
/// draws what changed since the last frame; then writes out standard output's buffer. A
/// failed write to standard output raises; an ending signal during a blocked write ends the
/// run from here. The hidden cursor is left at row 1, column 1, where nothing that reaches the
/// terminal can scroll it.
void PresentFrame();

/// PresentFrame, when the last frame is older than the frame interval (1/20 s); else
/// only a look at the clock. A stop or a redraw asked for waits until then.
void PresentIfDue();

/// Whether the last frame is older than the frame interval: a look at the clock and no more.
bool FrameIsDue();

/// PresentFrame only when a signal asked for a stop or a redraw (waits: the pauses).
void PresentIfAsked();

/// Writes the text of a report (the error report, the key prompt, its answer) to standard
/// output; gives whether all of it went out. Where the screen is drawn there and can be
/// seen, the text follows the screen as the terminal's own: what is pending is drawn, the
/// cursor goes, shown, to the console cursor in plain colours, and from then on a redraw
/// (a resize, a continue) draws the report's texts again after the screen. An ending signal
/// cuts a wait for a terminal stopped with Ctrl-S short.
bool WriteReport(std::string_view text);

/// Where RestoreTerminal leaves the cursor.
enum class CursorAtEnd {
  ConsoleCursor,  ///< at the console cursor, unless a report has moved it (the cleared screen)
  BelowScreen,    ///< at the start of the line below the 25 rows (the screen stays for the shell)
};

/// At every end of the run: draws what is pending (all of it again after a resize that came
/// just before), puts the cursor as `where` says, shows it, resets the colours, gives the
/// keyboard's settings back and lets the terminal go. A terminal in the background is not
/// touched. Never raises. A terminal stopped with Ctrl-S is waited for until it takes the
/// bytes or an ending signal comes; one that fails (hung up) is given up at once.
void RestoreTerminal(CursorAtEnd where);

}  // namespace fenlimar
