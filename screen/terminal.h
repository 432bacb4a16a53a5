// The terminal writer: the only code that draws the screen on the terminal,
// and the way the run's reports follow it there. (The diagnostics held for a
// terminal and a report with no screen to follow go to standard error and
// output as they are, once the screen is handed back or where there is none.)
// It draws the cells that changed since the last frame, as code page 437 glyphs
// in what the terminal can show (terminal_render.h), tracking the terminal's
// cursor and colours; the first frame clears what stands outside the 80 x 25
// part, so that the whole window is the run's. Its frames are also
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

#include <termios.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "screen/terminal_device.h"
#include "screen/terminal_render.h"

namespace fenlimar {

struct Screen;

/// The terminal writer's state, part of the run's Screen: the terminal it draws on (the
/// device it was given: standard output's terminal, the controlling one, or none), what that
/// terminal is believed to show and to hold, and when the last frame went. Letting it go
/// closes a descriptor opened for it and takes SIGQUIT's note back, so that no handler is
/// left pointing into it.
struct TerminalWriter {
  explicit TerminalWriter(const TerminalDevice& device);
  ~TerminalWriter();
  TerminalWriter(const TerminalWriter&) = delete;
  TerminalWriter& operator=(const TerminalWriter&) = delete;

  TerminalDevice device;  // fd -1: nowhere (there was none, or it failed and was dropped)
  TerminalGlyphs glyphs;  // how cells and renditions go to it
  bool drawn = false;     // something was sent: the terminal is the run's to give back
  bool cursorHidden = false;
  bool away = false;          // the last look found the terminal another job's
  bool forgotten = false;     // what the terminal shows is not known: the next frame redraws it all
  bool keyboardHeld = false;  // echo and line input are off; `saved` is what to give back
  termios saved{};
  std::string report;      // the report's texts since it began, drawn again at a redraw
  bool reporting = false;  // a report follows the screen: the cursor is shown at its end
  TerminalPicture shown;
  TerminalState state;
  std::string out;
  std::string quitNote;  // what SIGQUIT sends before the core dump
  std::int64_t lastFrameNs = 0;
};

/// Whether the screen is drawn anywhere: a terminal was found and has not failed.
bool TerminalIsOpen(const Screen& screen);

/// Whether the screen can be seen now: it is drawn on a terminal that is not another job's
/// (the run is in the terminal's foreground process group, or the terminal is not the run's
/// controlling one, where job control does not reach). Looks at the terminal.
bool ScreenIsSeen(const Screen& screen);

/// Whether standard input is the keyboard the run holds: the controlling terminal the
/// screen is drawn on, with the run in its foreground. Where a key can be waited for.
bool KeyboardOnStdin(const Screen& screen);

/// Brings every output up to date now (before a pause, after a step that must be seen):
/// first serves a stop or a redraw a signal asked for, then, when the terminal is the run's,
/// draws what changed since the last frame; then writes out standard output's buffer. A
/// failed write to standard output raises; an ending signal during a blocked write ends the
/// run from here. The hidden cursor is left at row 1, column 1, where nothing that reaches the
/// terminal can scroll it.
void PresentFrame(Screen& screen);

/// PresentFrame, when the last frame is older than the frame interval (1/20 s); else
/// only a look at the clock. A stop or a redraw asked for waits until then.
void PresentIfDue(Screen& screen);

/// Whether the last frame is older than the frame interval: a look at the clock and no more.
bool FrameIsDue(const Screen& screen);

/// PresentFrame only when a signal asked for a stop or a redraw (waits: the pauses).
void PresentIfAsked(Screen& screen);

/// Writes the text of a report (the error report, the key prompt, its answer) to standard
/// output; gives whether all of it went out. Where the screen is drawn there and can be
/// seen, the text follows the screen as the terminal's own: what is pending is drawn, the
/// cursor goes, shown, to the console cursor in plain colours, and from then on a redraw
/// (a resize, a continue) draws the report's texts again after the screen. An ending signal
/// cuts a wait for a terminal stopped with Ctrl-S short.
bool WriteReport(Screen& screen, std::string_view text);

/// How long RestoreTerminal waits for a terminal whose output is stopped with Ctrl-S.
enum class EndWait {
  UntilCtrlQ,  ///< until it takes the bytes or an ending signal comes (a normal end)
  Bounded,     ///< about a second (an end by a signal: the sysop asked for it to end)
};

/// Where RestoreTerminal leaves the cursor.
enum class CursorAtEnd {
  ConsoleCursor,  ///< at the console cursor, unless a report has moved it (the cleared screen)
  BelowScreen,    ///< at the start of the line below the 25 rows (the screen stays for the shell)
};

/// At every end of the run: draws what is pending (all of it again after a resize that came
/// just before), puts the cursor as `where` says, shows it, resets the colours, gives the
/// keyboard's settings back and lets the terminal go. A terminal in the background is not
/// touched. Never raises. A terminal stopped with Ctrl-S is waited for as `wait` says; then
/// its output is started again and the screen and the hand-back are sent once more whole, so
/// that the terminal is given back clean whatever its wait. One that fails (hung up) is given
/// up at once.
void RestoreTerminal(Screen& screen, CursorAtEnd where, EndWait wait = EndWait::UntilCtrlQ);

}  // namespace fenlimar
