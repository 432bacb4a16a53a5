#include "runtime/signals.h"

#include <signal.h>

#include <csignal>
#include <initializer_list>

namespace fenlimar {
namespace {

volatile std::sig_atomic_t g_pending = 0;

extern "C" void NoteSignal(int signo) {
  if (g_pending == 0) g_pending = signo;
}

}  // namespace

void InstallSignalHandlers() {
  struct sigaction sa{};
  sa.sa_handler = NoteSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a sleep or a key wait returns so the run can end
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  // A write past the file-size limit (ulimit -f) then fails with EFBIG, a full
  // disk to the run, instead of ending it halfway through a line.
  sigaction(SIGXFSZ, &ignore, nullptr);
}

int PendingSignal() { return g_pending; }

void CheckInterrupt() {
  if (g_pending != 0) throw RunInterrupted{g_pending};
}

void ClearPendingSignal() { g_pending = 0; }

}  // namespace fenlimar
