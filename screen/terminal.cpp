// Frames go out whole, through the one write loop. A terminal that fails (hung
// up, gone) is dropped and the run goes on with the screen in memory only, as
// when there is none at all.
//
// Every frame first looks whose the terminal is: a run whose process group is
// not the terminal's foreground group (started with `&`, or sent there with
// Ctrl-Z and `bg`) sends nothing and sets nothing, and once it is back in the
// foreground it draws the whole screen again and takes the keyboard again.
#include "screen/terminal.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "runtime/clock.h"
#include "runtime/signals.h"
#include "runtime/standard_output.h"
#include "runtime/write_all.h"
#include "screen/screen.h"

namespace fenlimar {
namespace {

// While the run is busy a frame goes out at most 20 times a second: the
// counter and the lines still visibly run, and a long scan sends about
// 20 KB a second rather than a redraw of the viewport 60 times a second.
constexpr std::int64_t kFrameIntervalNs = 1'000'000'000 / 20;

// Whose the terminal is now. Job control reaches only the run's controlling
// terminal; any other (or a pipe, in the tests) is always the run's to draw
// on, but its keyboard is someone else's.
enum class Owner { Run, RunScreenOnly, OtherJob };

Owner TerminalOwner(const TerminalWriter& t) {
  const pid_t group = ::tcgetpgrp(t.device.fd);
  if (group < 0) return Owner::RunScreenOnly;
  return group == ::getpgrp() ? Owner::Run : Owner::OtherJob;
}

void Close(TerminalWriter& t) {
  SetQuitNote(-1, {}, nullptr);
  if (t.device.ownsFd && t.device.fd >= 0) ::close(t.device.fd);
  t.device = TerminalDevice{};
  t.keyboardHeld = false;  // a terminal that failed takes no settings any more
}

TerminalSize CurrentSize(const TerminalWriter& t) {
  TerminalSize size;
  winsize ws{};
  if (::ioctl(t.device.fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    size.rows = ws.ws_row;
    size.columns = ws.ws_col;
  }
  return size;
}

// SIGQUIT may touch the terminal only through a descriptor whose writes cannot block,
// only between the writer's own writes and only while the terminal is the run's: it then
// leaves the screen as an end does and gives the keyboard's settings back.
void ArmQuitNote(TerminalWriter& t) {
  SetQuitNote(-1, {}, nullptr);
  if (t.device.fd < 0 || !t.device.nonBlocking || t.away) return;
  if (!t.cursorHidden && !t.keyboardHeld) return;
  t.quitNote.clear();
  if (t.cursorHidden) {
    TerminalState scratch = t.state;
    RenderLeaveScreen(CurrentSize(t), scratch, t.quitNote, t.glyphs);
  }
  SetQuitNote(t.device.fd, t.quitNote, t.keyboardHeld ? &t.saved : nullptr);
}

// Turns echo and line input off, keeping the signal keys and output processing. The
// settings to give back are read only when the keyboard is not held already; they are
// set again after a redraw, since the shell may have set its own meanwhile.
void HoldKeyboard(TerminalWriter& t) {
  if (!t.keyboardHeld) {
    termios now{};
    if (::tcgetattr(t.device.fd, &now) != 0) return;
    t.saved = now;
  }
  termios quiet = t.saved;
  quiet.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  quiet.c_cc[VMIN] = 1;
  quiet.c_cc[VTIME] = 0;
  // TCSANOW: a terminal stopped with Ctrl-S must not hold the run here.
  if (::tcsetattr(t.device.fd, TCSANOW, &quiet) == 0) t.keyboardHeld = true;
}

// Gives the keyboard's settings back, unless the terminal has become another job's
// meanwhile: its shell has put its own. What was typed stays for the shell.
void ReleaseKeyboard(TerminalWriter& t) {
  if (!t.keyboardHeld) return;
  t.keyboardHeld = false;
  ArmQuitNote(t);
  if (TerminalOwner(t) == Owner::Run) ::tcsetattr(t.device.fd, TCSANOW, &t.saved);
}

// At a frame: whether the screen may be drawn now. Back from another job's hands, what
// the terminal shows is not known; the keyboard is taken whenever it can be.
bool TakeTerminal(TerminalWriter& t) {
  const Owner owner = TerminalOwner(t);
  if (owner == Owner::OtherJob) {
    if (!t.away) {
      t.away = true;
      ArmQuitNote(t);
    }
    return false;
  }
  if (t.away) {
    t.away = false;
    t.forgotten = true;
  }
  if (owner == Owner::Run && (!t.keyboardHeld || t.forgotten)) HoldKeyboard(t);
  return true;
}

// Sends the output buffer; gives whether all of it went out. A terminal that fails is
// let go. EndRun: an ending signal ends the run from inside the write, the rest unsent.
// GiveUp (the ends, a stop): a terminal that takes nothing (stopped with Ctrl-S) is
// waited for until an ending signal comes. Either way the picture is then unknown.
bool Send(TerminalWriter& t, OnSignal how) {
  if (t.out.empty()) return true;
  SetQuitNote(-1, {}, nullptr);
  std::string bytes;
  bytes.swap(t.out);
  t.forgotten = true;  // known again once all of it is out
  const int err = WriteAll(t.device.fd, bytes, how);
  bytes.clear();
  t.out.swap(bytes);  // the buffer keeps its room
  if (err == EINTR) return false;
  if (err != 0) {
    Close(t);
    return false;
  }
  t.forgotten = false;
  ArmQuitNote(t);
  return true;
}

// The console cursor on the terminal: a pending wrap shows in the last column, and
// a terminal too small shows it at its edge.
void MoveToConsoleCursor(Screen& screen, TerminalSize size) {
  const ConsoleCursor c = CursorPosition(screen);
  int row = c.row - 1;
  int column = (c.column > kScreenColumns ? kScreenColumns : c.column) - 1;
  if (row >= size.rows) row = size.rows - 1;
  if (column >= size.columns) column = size.columns - 1;
  RenderCursorMove(row, column, screen.terminal.state, screen.terminal.out);
}

// Renders the pending changes, or all of the screen when the terminal's picture is
// forgotten (and then a report's texts after it, from the console cursor, as they
// first came), into the output buffer, hiding the cursor before the first of them.
// `park`: a frame leaves the hidden cursor at row 1, column 1, never at a pending wrap.
void RenderPending(Screen& screen, TerminalSize size, bool park) {
  TerminalWriter& t = screen.terminal;
  const size_t start = t.out.size();
  if (t.forgotten) {
    RenderRedraw(Cells(screen), size, t.shown, t.state, t.out, t.glyphs);
    t.forgotten = false;
    t.cursorHidden = false;
    if (t.reporting && t.out.size() > start) {
      MoveToConsoleCursor(screen, size);
      RenderPlainShownCursor(t.state, t.out, t.glyphs);
      t.out += t.report;
      t.state = TerminalState{};
    }
  } else {
    RenderFrame(Cells(screen), size, t.shown, t.state, t.out, t.glyphs);
    // The whole window is the run's: what stood beside and below the 80 x 25 part goes
    // with the first frame (a redraw erases all of it anyway).
    if (!t.drawn && t.out.size() > start) RenderClearOutside(size, t.state, t.out);
  }
  if (t.out.size() == start) return;
  t.drawn = true;
  if (!t.cursorHidden) {
    std::string hide;
    RenderHideCursor(hide, t.glyphs);
    t.out.insert(start, hide);
    t.cursorHidden = true;
  }
  if (t.reporting) {
    RenderPlainShownCursor(t.state, t.out, t.glyphs);  // where the report's last text left it
    t.cursorHidden = false;
  } else if (park) {
    RenderCursorMove(0, 0, t.state, t.out);
  }
}

// Ctrl-Z: the terminal goes back to the shell as at an end that keeps the screen,
// settings included, the process stops, and once continued the screen is drawn again
// from nothing (with the keyboard taken again). An ending signal that comes while a
// stopped terminal is waited for ends the run instead.
void StopForJobControl(TerminalWriter& t) {
  const Owner owner = t.device.fd >= 0 ? TerminalOwner(t) : Owner::OtherJob;
  if (owner != Owner::OtherJob) {
    if (t.drawn) {
      RenderLeaveScreen(CurrentSize(t), t.state, t.out, t.glyphs);
      t.cursorHidden = false;
      if (!Send(t, OnSignal::GiveUp) && PendingSignal() != 0) return;
    }
    ReleaseKeyboard(t);
  } else if (t.device.fd >= 0 && !t.away && t.cursorHidden) {
    // A job of several processes (a script around the run): the others stopped at
    // once and the shell took the terminal back before this frame, with lines of its
    // own and its own settings. Only the hidden cursor and the colours are given back.
    RenderPlainShownCursor(t.state, t.out, t.glyphs);
    t.cursorHidden = false;
    if (!Send(t, OnSignal::GiveUp) && PendingSignal() != 0) return;
  }
  StopProcess();
  TakeRedrawRequest();  // the SIGCONT that continued the process
  if (t.device.fd >= 0) t.forgotten = true;
}

// The attribute of a screen that is one blank in one colour all over (the finish's cleared
// screen), or -1.
int UniformBlank(const ScreenBuffer& cells) {
  const ScreenCell first = cells.cells[0];
  if ((first & 0xFF) != ' ' && (first & 0xFF) != 0) return -1;
  for (int i = 0; i < kScreenCells; ++i) {
    const auto u = static_cast<size_t>(i);
    if (!cells.written[u] || cells.cells[u] != first) return -1;
  }
  return first >> 8;
}

// The end's bytes: what is pending, then the hand-back, the cursor as `where` says. A screen
// cleared to one colour covers the whole window, in that colour.
void RenderEnd(Screen& screen, TerminalSize size, CursorAtEnd where) {
  TerminalWriter& t = screen.terminal;
  RenderPending(screen, size, false);
  if (!t.drawn) return;
  if (where == CursorAtEnd::BelowScreen) {
    RenderLeaveScreen(size, t.state, t.out, t.glyphs);
  } else {
    if (const int blank = t.reporting ? -1 : UniformBlank(Cells(screen)); blank >= 0)
      RenderClearOutside(size, t.state, t.out, blank, t.glyphs);
    if (!t.reporting) MoveToConsoleCursor(screen, size);
    RenderPlainShownCursor(t.state, t.out, t.glyphs);
  }
  t.cursorHidden = false;
}

void ServeScreenSignals(TerminalWriter& t) {
  if (TakeStopRequest()) StopForJobControl(t);
  if (TakeRedrawRequest() && t.device.fd >= 0) t.forgotten = true;
}

}  // namespace

TerminalWriter::TerminalWriter(const TerminalDevice& given)
    : device(given), glyphs(MakeTerminalGlyphs(given.abilities)) {
  out.reserve(64 * 1024);
}

TerminalWriter::~TerminalWriter() {
  if (device.fd >= 0) Close(*this);
}

bool TerminalIsOpen(const Screen& screen) { return screen.terminal.device.fd >= 0; }

bool ScreenIsSeen(const Screen& screen) {
  const TerminalWriter& t = screen.terminal;
  return t.device.fd >= 0 && TerminalOwner(t) != Owner::OtherJob;
}

bool KeyboardOnStdin(const Screen& screen) {
  // A process has one controlling terminal: standard input in its foreground is the
  // terminal the screen is drawn on.
  const TerminalWriter& t = screen.terminal;
  return t.device.fd >= 0 && t.device.isStdout && t.keyboardHeld && screen.streams.StdinIsTerminal() &&
         TerminalOwner(t) == Owner::Run && ::tcgetpgrp(0) == ::getpgrp();
}

void PresentFrame(Screen& screen) {
  TerminalWriter& t = screen.terminal;
  ServeScreenSignals(t);
  if (t.device.fd >= 0 && TakeTerminal(t)) {
    RenderPending(screen, CurrentSize(t), true);
    Send(t, OnSignal::EndRun);
  }
  t.lastFrameNs = ClockNanoseconds();
  screen.streams.FlushStdout();
}

bool FrameIsDue(const Screen& screen) { return ClockNanoseconds() - screen.terminal.lastFrameNs >= kFrameIntervalNs; }

void PresentIfDue(Screen& screen) {
  // Called often (each run the resume search reads): a look at the clock and no
  // more. A stop or a resize waits for the next frame, a twentieth of a second at most.
  if (FrameIsDue(screen)) PresentFrame(screen);
}

void PresentIfAsked(Screen& screen) {
  if (ScreenSignalNoted()) PresentFrame(screen);
}

bool WriteReport(Screen& screen, std::string_view text) {
  TerminalWriter& t = screen.terminal;
  if (!t.device.isStdout || t.device.fd < 0 || !TakeTerminal(t)) return screen.streams.WriteStdoutUnchecked(text);
  if (!t.reporting) {
    // The report is the terminal's own text, not cells: its own colours and cursor,
    // from the console cursor on.
    if (TakeRedrawRequest()) t.forgotten = true;
    const TerminalSize size = CurrentSize(t);
    RenderPending(screen, size, false);
    MoveToConsoleCursor(screen, size);
    RenderPlainShownCursor(t.state, t.out, t.glyphs);
    t.cursorHidden = false;
    t.reporting = true;
  }
  t.report += text;
  t.out += text;
  t.state = TerminalState{};  // the writer no longer knows where the cursor is
  return Send(t, OnSignal::GiveUp);
}

void RestoreTerminal(Screen& screen, CursorAtEnd where, EndWait wait) {
  TerminalWriter& t = screen.terminal;
  if (t.device.fd < 0) return;
  // A resize that came just before the end is drawn before the cursor leaves the screen.
  if (TakeRedrawRequest()) t.forgotten = true;
  if (TerminalOwner(t) != Owner::OtherJob) {
    const TerminalSize size = CurrentSize(t);
    RenderEnd(screen, size, where);
    if (!Send(t, wait == EndWait::Bounded ? OnSignal::Bounded : OnSignal::GiveUp) && t.device.fd >= 0) {
      // Output stopped with Ctrl-S, and the wait is over. The terminal's output is started
      // again (TCOOFF first: the system restarts with TCOON only what TCOOFF stopped), and
      // since how much of the bytes went out is not known, all of it goes again from nothing.
      ::tcflow(t.device.fd, TCOOFF);
      ::tcflow(t.device.fd, TCOON);
      t.out.clear();
      t.forgotten = true;
      RenderEnd(screen, size, where);
      Send(t, OnSignal::Bounded);
    }
    ReleaseKeyboard(t);
  }
  Close(t);
}

}  // namespace fenlimar
