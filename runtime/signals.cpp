#include "runtime/signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <initializer_list>

namespace fenlimar {
namespace {

// The run's only process-wide state: what the handlers note, and what decides whether a
// note is acted on. A handler can reach nothing else, and every layer's waits look here.
volatile std::sig_atomic_t g_pending = 0;
volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_redraw = 0;

// How many SignalsDeferred are alive; only the run's own thread looks at it.
int g_deferred = 0;

volatile std::sig_atomic_t g_quitFd = -1;
const char* g_quitBytes = nullptr;
std::size_t g_quitSize = 0;
const termios* g_quitSettings = nullptr;

extern "C" void NoteSignal(int signo) {
  switch (signo) {
    case SIGTSTP: g_stop = 1; break;
    case SIGWINCH:
    case SIGCONT: g_redraw = 1; break;
    default:
      if (g_pending == 0) g_pending = signo;
  }
}

// Installed with SA_RESETHAND: the default action is back by now, and the
// signal raised again dumps core as soon as the handler returns.
extern "C" void QuitAfterNote(int signo) {
  const int fd = g_quitFd;
  if (fd >= 0) {
    const ssize_t n = ::write(fd, g_quitBytes, g_quitSize);
    static_cast<void>(n);  // nothing is left to do about a failure
    if (g_quitSettings != nullptr) ::tcsetattr(fd, TCSANOW, g_quitSettings);
  }
  ::raise(signo);
}

// Installs `handler` for `signo` unless the signal was ignored when the run started.
void Catch(int signo, void (*handler)(int), int flags) {
  struct sigaction old {};
  if (::sigaction(signo, nullptr, &old) == 0 && (old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN) return;
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  ::sigaction(signo, &sa, nullptr);
}

void Ignore(int signo) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(signo, &ignore, nullptr);
}

}  // namespace

void InstallSignalHandlers() {
  // No SA_RESTART: a sleep, a key wait or a blocked write returns so the run can act.
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGWINCH, SIGCONT}) Catch(s, NoteSignal, 0);
  Catch(SIGQUIT, QuitAfterNote, SA_RESETHAND);
  Ignore(SIGPIPE);
  Ignore(SIGXFSZ);  // a write past the file-size limit fails with EFBIG instead
  Ignore(SIGTTOU);
  Ignore(SIGTTIN);  // a read then fails with EIO
}

int PendingSignal() { return g_pending; }

void TakePendingSignal() { g_pending = 0; }

void CheckInterrupt() {
  if (g_pending != 0 && g_deferred == 0) throw RunInterrupted{g_pending};
}

SignalsDeferred::SignalsDeferred() { ++g_deferred; }

SignalsDeferred::~SignalsDeferred() { --g_deferred; }

void ClearPendingSignal() {
  g_pending = 0;
  g_stop = 0;
  g_redraw = 0;
}

bool ScreenSignalNoted() { return (g_stop | g_redraw) != 0; }

bool TakeStopRequest() {
  if (g_stop == 0) return false;
  g_stop = 0;
  return true;
}

bool TakeRedrawRequest() {
  if (g_redraw == 0) return false;
  g_redraw = 0;
  return true;
}

void StopProcess() {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  struct sigaction ours {};
  ::sigaction(SIGTSTP, &byDefault, &ours);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
  ::raise(SIGTSTP);  // stopped here until SIGCONT
  ::sigaction(SIGTSTP, &ours, nullptr);
  // A second Ctrl-Z while the first was served asked for the same stop.
  g_stop = 0;
}

void SetQuitNote(int fd, std::string_view bytes, const termios* settings) {
  g_quitFd = -1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_quitBytes = bytes.data();
  g_quitSize = bytes.size();
  g_quitSettings = settings;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_quitFd = fd;
}

}  // namespace fenlimar
