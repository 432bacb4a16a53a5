// Frames go out whole, in one write loop that survives partial writes and
// interrupted calls. A terminal that fails (hung up, gone) is dropped and the
// run goes on with the screen in memory only, as when there is none at all.
#include "screen/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "runtime/standard_output.h"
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
  bool cursorHidden = false;
  bool reportMoved = false;
  std::int64_t lastFrameNs = 0;
  TerminalPicture shown;
  TerminalState state;
  std::string out;
};

Terminal g_terminal;
int g_override = -2;  // -2: choose as the run does

std::int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void Close() {
  if (g_terminal.ownsFd && g_terminal.fd >= 0) ::close(g_terminal.fd);
  g_terminal.fd = -1;
  g_terminal.ownsFd = false;
  g_terminal.isStdout = false;
}

// Writes all of `bytes`; false when the terminal cannot take them.
bool WriteAll(int fd, std::string_view bytes) {
  const char* data = bytes.data();
  size_t size = bytes.size();
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) return false;
      continue;
    }
    return false;
  }
  return true;
}

void Send() {
  if (g_terminal.out.empty()) return;
  if (!WriteAll(g_terminal.fd, g_terminal.out)) Close();
  g_terminal.out.clear();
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

// Renders the pending changes into the output buffer, hiding the cursor before the
// first of them.
void RenderPending(TerminalSize size) {
  const size_t start = g_terminal.out.size();
  RenderFrame(Screen(), size, g_terminal.shown, g_terminal.state, g_terminal.out);
  if (!g_terminal.cursorHidden && g_terminal.out.size() > start) {
    g_terminal.out.insert(start, kHideCursor);
    g_terminal.cursorHidden = true;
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

}  // namespace

void OpenTerminal() {
  Close();
  g_terminal = Terminal{};
  g_terminal.out.reserve(64 * 1024);
  if (g_override != -2) {
    g_terminal.fd = g_override;
    return;
  }
  if (StdoutIsTerminal()) {
    g_terminal.fd = 1;
    g_terminal.isStdout = true;
    return;
  }
  const int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  if (::isatty(fd) != 1) {
    ::close(fd);
    return;
  }
  g_terminal.fd = fd;
  g_terminal.ownsFd = true;
}

void OverrideTerminal(int fd) { g_override = fd; }

bool TerminalIsStdout() { return g_terminal.isStdout; }

void PresentFrame() {
  if (g_terminal.fd < 0) return;
  RenderPending(CurrentSize());
  Send();
  g_terminal.lastFrameNs = NowNs();
}

void PresentIfDue() {
  if (g_terminal.fd < 0) return;
  if (NowNs() - g_terminal.lastFrameNs < kFrameIntervalNs) return;
  PresentFrame();
}

void PrepareTerminalForReport() {
  if (g_terminal.fd < 0) return;
  const TerminalSize size = CurrentSize();
  RenderPending(size);
  MoveToConsoleCursor(size);
  // The report is the terminal's own text, not cells: its own colours.
  g_terminal.out += kResetRendition;
  Send();
  g_terminal.state = TerminalState{};
  g_terminal.reportMoved = true;
}

void RestoreTerminal() {
  if (g_terminal.fd < 0) return;
  const TerminalSize size = CurrentSize();
  RenderPending(size);
  if (g_terminal.cursorHidden) {
    if (!g_terminal.reportMoved) MoveToConsoleCursor(size);
    g_terminal.out += kResetRendition;
    g_terminal.out += kShowCursor;
  }
  Send();
  Close();
}

}  // namespace fenlimar
