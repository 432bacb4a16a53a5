// Frames go out whole, through the one write loop. A terminal that fails (hung
// up, gone) is dropped and the run goes on with the screen in memory only, as
// when there is none at all.
//
// The writer opens the terminal again for itself, non-blocking, so that its
// waits for a slow or stopped terminal come back for a signal and, at the end
// of the run, give up after a moment; the shell's own descriptor keeps its
// settings.
#include "screen/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <string>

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
// At the end of the run a terminal that takes nothing for this long is given up.
constexpr int kEndingPatienceMs = 500;
constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kResetRendition = "\x1b[0m";
// What SIGQUIT leaves on the terminal before its core dump.
constexpr std::string_view kQuitNote = "\x1b[0m\x1b[?25h";

struct Terminal {
  int fd = -1;
  bool ownsFd = false;
  bool isStdout = false;
  bool nonBlocking = false;
  bool drawn = false;         // something was sent: the terminal is the run's to give back
  bool cursorHidden = false;
  bool reportMoved = false;
  bool forgotten = false;     // what the terminal shows is not known: the next frame redraws it all
  TerminalPicture shown;
  TerminalState state;
  std::string out;
};

Terminal g_terminal;
int g_override = -2;  // -2: choose as the run does
std::int64_t g_lastFrameNs = 0;

std::int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void Close() {
  SetQuitNote(-1, {});
  if (g_terminal.ownsFd && g_terminal.fd >= 0) ::close(g_terminal.fd);
  g_terminal.fd = -1;
  g_terminal.ownsFd = false;
  g_terminal.isStdout = false;
}

// SIGQUIT may show the cursor only on a descriptor whose writes cannot block, and
// only between the writer's own writes.
void ArmQuitNote() {
  if (g_terminal.nonBlocking && g_terminal.cursorHidden) SetQuitNote(g_terminal.fd, kQuitNote);
  else SetQuitNote(-1, {});
}

// Sends the output buffer. A terminal that fails is let go. While the run goes on, an
// ending signal ends it from inside the write, the rest of the frame unsent and the
// terminal's picture unknown. `ending` (the end of the run, a stop): the write goes on
// through signals, and a terminal that takes nothing for a moment is given up.
void Send(bool ending) {
  if (g_terminal.out.empty()) return;
  SetQuitNote(-1, {});
  std::string bytes;
  bytes.swap(g_terminal.out);
  g_terminal.forgotten = true;  // known again once all of it is out
  const int err = ending ? WriteAll(g_terminal.fd, bytes, OnSignal::Continue, kEndingPatienceMs)
                         : WriteAll(g_terminal.fd, bytes, OnSignal::EndRun);
  bytes.clear();
  g_terminal.out.swap(bytes);  // the buffer keeps its room
  if (err != 0) {
    Close();
    return;
  }
  g_terminal.forgotten = false;
  ArmQuitNote();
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

// Renders the pending changes, or all of the screen when the terminal's picture is
// forgotten, into the output buffer, hiding the cursor before the first of them.
void RenderPending(TerminalSize size) {
  const size_t start = g_terminal.out.size();
  if (g_terminal.forgotten) {
    RenderRedraw(Screen(), size, g_terminal.shown, g_terminal.state, g_terminal.out);
    g_terminal.forgotten = false;
    g_terminal.cursorHidden = false;
  } else {
    RenderFrame(Screen(), size, g_terminal.shown, g_terminal.state, g_terminal.out);
  }
  if (g_terminal.out.size() > start) {
    g_terminal.drawn = true;
    if (!g_terminal.cursorHidden) {
      g_terminal.out.insert(start, kHideCursor);
      g_terminal.cursorHidden = true;
    }
  }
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

// Ctrl-Z: the terminal goes back to the shell as at an end that keeps the screen, the
// process stops, and once continued the screen is drawn again from nothing.
void StopForJobControl() {
  if (g_terminal.fd >= 0 && g_terminal.cursorHidden) {
    RenderLeaveScreen(CurrentSize(), g_terminal.state, g_terminal.out);
    g_terminal.out += kResetRendition;
    g_terminal.out += kShowCursor;
    g_terminal.cursorHidden = false;
    Send(true);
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

void OverrideTerminal(int fd) { g_override = fd; }

bool TerminalIsStdout() { return g_terminal.isStdout; }

bool TerminalIsOpen() { return g_terminal.fd >= 0; }

void PresentFrame() {
  ServeScreenSignals();
  if (g_terminal.fd >= 0) {
    RenderPending(CurrentSize());
    Send(false);
  }
  g_lastFrameNs = NowNs();
  FlushStdout();
}

bool FrameIsDue() { return NowNs() - g_lastFrameNs >= kFrameIntervalNs; }

void PresentIfDue() {
  // Called often (each run the resume search reads): a look at the clock and no
  // more. A stop or a resize waits for the next frame, a twentieth of a second at most.
  if (FrameIsDue()) PresentFrame();
}

void PresentIfAsked() {
  if (ScreenSignalNoted()) PresentFrame();
}

void PrepareTerminalForReport() {
  if (g_terminal.fd < 0) return;
  const TerminalSize size = CurrentSize();
  RenderPending(size);
  MoveToConsoleCursor(size);
  // The report is the terminal's own text, not cells: its own colours and cursor.
  g_terminal.out += kResetRendition;
  g_terminal.out += kShowCursor;
  g_terminal.cursorHidden = false;
  Send(false);
  g_terminal.state = TerminalState{};
  g_terminal.reportMoved = true;
}

void RestoreTerminal(CursorAtEnd where) {
  if (g_terminal.fd < 0) return;
  const TerminalSize size = CurrentSize();
  RenderPending(size);
  if (g_terminal.drawn) {
    if (where == CursorAtEnd::BelowScreen) RenderLeaveScreen(size, g_terminal.state, g_terminal.out);
    else if (!g_terminal.reportMoved) MoveToConsoleCursor(size);
    g_terminal.out += kResetRendition;
    g_terminal.out += kShowCursor;
  }
  Send(true);
  Close();
}

}  // namespace fenlimar
