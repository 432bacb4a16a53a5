// Frames go out whole, through the one write loop. A terminal that fails (hung
// up, gone) is dropped and the run goes on with the screen in memory only, as
// when there is none at all.
//
// The writer opens the terminal again for itself, non-blocking, so that its
// waits for a slow or stopped terminal come back for a signal; the shell's own
// descriptor keeps its flags.
//
// Every frame first looks whose the terminal is: a run whose process group is
// not the terminal's foreground group (started with `&`, or sent there with
// Ctrl-Z and `bg`) sends nothing and sets nothing, and once it is back in the
// foreground it draws the whole screen again and takes the keyboard again.
#include "screen/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "runtime/clock.h"
#include "runtime/signals.h"
#include "runtime/standard_output.h"
#include "runtime/write_all.h"
#include "screen/console.h"
#include "screen/screen_buffer.h"
#include "screen/terminal_render.h"

namespace fenlimar {
namespace {

// While the run is busy a frame goes out at most 20 times a second: the
// counter and the lines still visibly run, and a long scan sends about
// 20 KB a second rather than a redraw of the viewport 60 times a second.
constexpr std::int64_t kFrameIntervalNs = 1'000'000'000 / 20;
constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kResetRendition = "\x1b[0m";

struct Terminal {
  int fd = -1;
  bool ownsFd = false;
  bool isStdout = false;
  bool nonBlocking = false;
  bool drawn = false;         // something was sent: the terminal is the run's to give back
  bool cursorHidden = false;
  bool away = false;          // the last look found the terminal another job's
  bool forgotten = false;     // what the terminal shows is not known: the next frame redraws it all
  bool keyboardHeld = false;  // echo and line input are off; `saved` is what to give back
  termios saved{};
  std::string report;         // the report's texts since it began, drawn again at a redraw
  bool reporting = false;     // a report follows the screen: the cursor is shown at its end
  TerminalPicture shown;
  TerminalState state;
  std::string out;
  std::string quitNote;       // what SIGQUIT sends before the core dump
};

Terminal g_terminal;
int g_override = -2;  // -2: choose as the run does
bool g_overrideIsStdout = false;
std::int64_t g_lastFrameNs = 0;

// Whose the terminal is now. Job control reaches only the run's controlling
// terminal; any other (or a pipe, in the tests) is always the run's to draw
// on, but its keyboard is someone else's.
enum class Owner { Run, RunScreenOnly, OtherJob };

Owner TerminalOwner() {
  const pid_t group = ::tcgetpgrp(g_terminal.fd);
  if (group < 0) return Owner::RunScreenOnly;
  return group == ::getpgrp() ? Owner::Run : Owner::OtherJob;
}

void Close() {
  SetQuitNote(-1, {}, nullptr);
  if (g_terminal.ownsFd && g_terminal.fd >= 0) ::close(g_terminal.fd);
  g_terminal.fd = -1;
  g_terminal.ownsFd = false;
  g_terminal.isStdout = false;
  g_terminal.keyboardHeld = false;  // a terminal that failed takes no settings any more
}

TerminalSize CurrentSize() {
  TerminalSize size;
  winsize ws{};
  if (::ioctl(g_terminal.fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    size.rows = ws.ws_row;
    size.columns = ws.ws_col;
  }
  return size;
}

// SIGQUIT may touch the terminal only through a descriptor whose writes cannot block,
// only between the writer's own writes and only while the terminal is the run's: it then
// leaves the screen as an end does and gives the keyboard's settings back.
void ArmQuitNote() {
  SetQuitNote(-1, {}, nullptr);
  if (g_terminal.fd < 0 || !g_terminal.nonBlocking || g_terminal.away) return;
  if (!g_terminal.cursorHidden && !g_terminal.keyboardHeld) return;
  g_terminal.quitNote.clear();
  if (g_terminal.cursorHidden) {
    TerminalState scratch = g_terminal.state;
    RenderLeaveScreen(CurrentSize(), scratch, g_terminal.quitNote);
  }
  SetQuitNote(g_terminal.fd, g_terminal.quitNote, g_terminal.keyboardHeld ? &g_terminal.saved : nullptr);
}

// Turns echo and line input off, keeping the signal keys and output processing. The
// settings to give back are read only when the keyboard is not held already; they are
// set again after a redraw, since the shell may have set its own meanwhile.
void HoldKeyboard() {
  if (!g_terminal.keyboardHeld) {
    termios now{};
    if (::tcgetattr(g_terminal.fd, &now) != 0) return;
    g_terminal.saved = now;
  }
  termios quiet = g_terminal.saved;
  quiet.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  quiet.c_cc[VMIN] = 1;
  quiet.c_cc[VTIME] = 0;
  // TCSANOW: a terminal stopped with Ctrl-S must not hold the run here.
  if (::tcsetattr(g_terminal.fd, TCSANOW, &quiet) == 0) g_terminal.keyboardHeld = true;
}

// Gives the keyboard's settings back, unless the terminal has become another job's
// meanwhile: its shell has put its own. What was typed stays for the shell.
void ReleaseKeyboard() {
  if (!g_terminal.keyboardHeld) return;
  g_terminal.keyboardHeld = false;
  ArmQuitNote();
  if (TerminalOwner() == Owner::Run) ::tcsetattr(g_terminal.fd, TCSANOW, &g_terminal.saved);
}

// At a frame: whether the screen may be drawn now. Back from another job's hands, what
// the terminal shows is not known; the keyboard is taken whenever it can be.
bool TakeTerminal() {
  const Owner owner = TerminalOwner();
  if (owner == Owner::OtherJob) {
    if (!g_terminal.away) {
      g_terminal.away = true;
      ArmQuitNote();
    }
    return false;
  }
  if (g_terminal.away) {
    g_terminal.away = false;
    g_terminal.forgotten = true;
  }
  if (owner == Owner::Run && (!g_terminal.keyboardHeld || g_terminal.forgotten)) HoldKeyboard();
  return true;
}

// Sends the output buffer; gives whether all of it went out. A terminal that fails is
// let go. EndRun: an ending signal ends the run from inside the write, the rest unsent.
// GiveUp (the ends, a stop): a terminal that takes nothing (stopped with Ctrl-S) is
// waited for until an ending signal comes. Either way the picture is then unknown.
bool Send(OnSignal how) {
  if (g_terminal.out.empty()) return true;
  SetQuitNote(-1, {}, nullptr);
  std::string bytes;
  bytes.swap(g_terminal.out);
  g_terminal.forgotten = true;  // known again once all of it is out
  const int err = WriteAll(g_terminal.fd, bytes, how);
  bytes.clear();
  g_terminal.out.swap(bytes);  // the buffer keeps its room
  if (err == EINTR) return false;
  if (err != 0) {
    Close();
    return false;
  }
  g_terminal.forgotten = false;
  ArmQuitNote();
  return true;
}

// The console cursor on the terminal: a pending wrap shows in the last column, and
// a terminal too small shows it at its edge.
void MoveToConsoleCursor(TerminalSize size) {
  const ConsoleCursor c = CursorPosition();
  int row = c.row - 1;
  int column = (c.column > kScreenColumns ? kScreenColumns : c.column) - 1;
  if (row >= size.rows) row = size.rows - 1;
  if (column >= size.columns) column = size.columns - 1;
  RenderCursorMove(row, column, g_terminal.state, g_terminal.out);
}

// Renders the pending changes, or all of the screen when the terminal's picture is
// forgotten (and then a report's texts after it, from the console cursor, as they
// first came), into the output buffer, hiding the cursor before the first of them.
// `park`: a frame leaves the hidden cursor at row 1, column 1, never at a pending wrap.
void RenderPending(TerminalSize size, bool park) {
  const size_t start = g_terminal.out.size();
  if (g_terminal.forgotten) {
    RenderRedraw(Screen(), size, g_terminal.shown, g_terminal.state, g_terminal.out);
    g_terminal.forgotten = false;
    g_terminal.cursorHidden = false;
    if (g_terminal.reporting && g_terminal.out.size() > start) {
      MoveToConsoleCursor(size);
      g_terminal.out += kResetRendition;
      g_terminal.out += g_terminal.report;
      g_terminal.state = TerminalState{};
    }
  } else {
    RenderFrame(Screen(), size, g_terminal.shown, g_terminal.state, g_terminal.out);
  }
  if (g_terminal.out.size() == start) return;
  g_terminal.drawn = true;
  if (!g_terminal.cursorHidden) {
    g_terminal.out.insert(start, kHideCursor);
    g_terminal.cursorHidden = true;
  }
  if (g_terminal.reporting) {
    g_terminal.out += kShowCursor;  // where the report's last text left it
    g_terminal.cursorHidden = false;
  } else if (park) {
    RenderCursorMove(0, 0, g_terminal.state, g_terminal.out);
  }
}

// Ctrl-Z: the terminal goes back to the shell as at an end that keeps the screen,
// settings included, the process stops, and once continued the screen is drawn again
// from nothing (with the keyboard taken again). An ending signal that comes while a
// stopped terminal is waited for ends the run instead.
void StopForJobControl() {
  const Owner owner = g_terminal.fd >= 0 ? TerminalOwner() : Owner::OtherJob;
  if (owner != Owner::OtherJob) {
    if (g_terminal.drawn) {
      RenderLeaveScreen(CurrentSize(), g_terminal.state, g_terminal.out);
      g_terminal.cursorHidden = false;
      if (!Send(OnSignal::GiveUp) && PendingSignal() != 0) return;
    }
    ReleaseKeyboard();
  } else if (g_terminal.fd >= 0 && !g_terminal.away && g_terminal.cursorHidden) {
    // A job of several processes (a script around the run): the others stopped at
    // once and the shell took the terminal back before this frame, with lines of its
    // own and its own settings. Only the hidden cursor and the colours are given back.
    g_terminal.out += kResetRendition;
    g_terminal.out += kShowCursor;
    g_terminal.cursorHidden = false;
    g_terminal.state.attr = -1;
    if (!Send(OnSignal::GiveUp) && PendingSignal() != 0) return;
  }
  StopProcess();
  TakeRedrawRequest();  // the SIGCONT that continued the process
  if (g_terminal.fd >= 0) g_terminal.forgotten = true;
}

void ServeScreenSignals() {
  if (TakeStopRequest()) StopForJobControl();
  if (TakeRedrawRequest() && g_terminal.fd >= 0) g_terminal.forgotten = true;
}

bool SameDevice(int a, int b) {
  struct stat sa{}, sb{};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev && sa.st_ino == sb.st_ino;
}

}  // namespace

void OpenTerminal() {
  Close();
  g_terminal = Terminal{};
  g_terminal.out.reserve(64 * 1024);
  g_lastFrameNs = 0;
  if (g_override != -2) {
    g_terminal.fd = g_override;
    g_terminal.isStdout = g_override >= 0 && g_overrideIsStdout;
    return;
  }
  if (StdoutIsTerminal()) {
    g_terminal.isStdout = true;
    const int fd = ::open("/proc/self/fd/1", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0 && ::isatty(fd) == 1 && SameDevice(fd, 1)) {
      g_terminal.fd = fd;
      g_terminal.ownsFd = true;
      g_terminal.nonBlocking = true;
      return;
    }
    if (fd >= 0) ::close(fd);
    g_terminal.fd = 1;  // the shell's own descriptor, as it is
    return;
  }
  const int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  if (::isatty(fd) != 1) {
    ::close(fd);
    return;
  }
  g_terminal.fd = fd;
  g_terminal.ownsFd = true;
  g_terminal.nonBlocking = true;
}

void OverrideTerminal(int fd, bool asStdout) {
  g_override = fd;
  g_overrideIsStdout = asStdout;
}

bool TerminalIsStdout() { return g_terminal.isStdout; }

bool TerminalIsOpen() { return g_terminal.fd >= 0; }

bool ScreenIsSeen() { return g_terminal.fd >= 0 && TerminalOwner() != Owner::OtherJob; }

bool KeyboardOnStdin() {
  // A process has one controlling terminal: standard input in its foreground is the
  // terminal the screen is drawn on.
  return g_terminal.fd >= 0 && g_terminal.isStdout && g_terminal.keyboardHeld && StdinIsTerminal() &&
         TerminalOwner() == Owner::Run && ::tcgetpgrp(0) == ::getpgrp();
}

void PresentFrame() {
  ServeScreenSignals();
  if (g_terminal.fd >= 0 && TakeTerminal()) {
    RenderPending(CurrentSize(), true);
    Send(OnSignal::EndRun);
  }
  g_lastFrameNs = ClockNanoseconds();
  FlushStdout();
}

bool FrameIsDue() { return ClockNanoseconds() - g_lastFrameNs >= kFrameIntervalNs; }

void PresentIfDue() {
  // Called often (each run the resume search reads): a look at the clock and no
  // more. A stop or a resize waits for the next frame, a twentieth of a second at most.
  if (FrameIsDue()) PresentFrame();
}

void PresentIfAsked() {
  if (ScreenSignalNoted()) PresentFrame();
}

bool WriteReport(std::string_view text) {
  if (!g_terminal.isStdout || g_terminal.fd < 0 || !TakeTerminal()) return WriteStdoutUnchecked(text);
  if (!g_terminal.reporting) {
    // The report is the terminal's own text, not cells: its own colours and cursor,
    // from the console cursor on.
    if (TakeRedrawRequest()) g_terminal.forgotten = true;
    const TerminalSize size = CurrentSize();
    RenderPending(size, false);
    MoveToConsoleCursor(size);
    g_terminal.out += kResetRendition;
    g_terminal.out += kShowCursor;
    g_terminal.cursorHidden = false;
    g_terminal.reporting = true;
  }
  g_terminal.report += text;
  g_terminal.out += text;
  g_terminal.state = TerminalState{};  // the writer no longer knows where the cursor is
  return Send(OnSignal::GiveUp);
}

void RestoreTerminal(CursorAtEnd where) {
  if (g_terminal.fd < 0) return;
  // A resize that came just before the end is drawn before the cursor leaves the screen.
  if (TakeRedrawRequest()) g_terminal.forgotten = true;
  if (TerminalOwner() != Owner::OtherJob) {
    const TerminalSize size = CurrentSize();
    RenderPending(size, false);
    if (g_terminal.drawn) {
      if (where == CursorAtEnd::BelowScreen) {
        RenderLeaveScreen(size, g_terminal.state, g_terminal.out);
      } else {
        if (!g_terminal.reporting) MoveToConsoleCursor(size);
        g_terminal.out += kResetRendition;
        g_terminal.out += kShowCursor;
      }
      g_terminal.cursorHidden = false;
    }
    Send(OnSignal::GiveUp);
    ReleaseKeyboard();
  }
  Close();
}

}  // namespace fenlimar
