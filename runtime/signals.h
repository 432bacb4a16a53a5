// Signals. The handlers only take note; the run looks at the notes at its
// waiting and looping points and acts from there. Two kinds:
// - ending signals (SIGINT, SIGTERM, SIGHUP): the run ends with 128 + n;
// - the screen's (SIGTSTP, SIGWINCH, SIGCONT): a stop for job control and a
//   redraw, served by the screen between its frames.
// A signal ignored when the program starts stays ignored (nohup, a job started
// in the background), and SIGQUIT keeps its default core dump. SIGTTOU and
// SIGTTIN are ignored: the screen leaves a terminal alone while the run is in
// its background, and a run that slips there between a look and a write must
// not stop itself and hold the board's directory.
#pragma once

#include <termios.h>

#include <string_view>

namespace fenlimar {

/// Thrown by CheckInterrupt to unwind to the end of the run.
struct RunInterrupted {
  int signal;
};

/// Installs the handlers (without restarting interrupted calls) for every signal above that
/// is not ignored already; ignores SIGPIPE and SIGXFSZ, so that such writes fail instead, and
/// SIGTTOU and SIGTTIN.
void InstallSignalHandlers();

/// The ending signal that arrived and has not been acted on, or 0.
int PendingSignal();

/// The end of the run has taken the pending ending signal: from now on only a further one
/// is pending (it cuts the end's waits short).
void TakePendingSignal();

/// Throws RunInterrupted when an ending signal arrived (and no SignalsDeferred is alive).
void CheckInterrupt();

/// While one lives, CheckInterrupt does nothing: an ending signal is noted and acted on at
/// the first look after (the commit of the run's lines runs to its end).
class SignalsDeferred {
 public:
  SignalsDeferred();
  ~SignalsDeferred();
  SignalsDeferred(const SignalsDeferred&) = delete;
  SignalsDeferred& operator=(const SignalsDeferred&) = delete;
};

/// Forgets every noted signal (a new run in the same process).
void ClearPendingSignal();

/// Whether a stop or a redraw has been asked and not yet taken.
bool ScreenSignalNoted();

/// Whether SIGTSTP asked for a stop since the last call.
bool TakeStopRequest();

/// Whether SIGWINCH or SIGCONT asked for a redraw since the last call.
bool TakeRedrawRequest();

/// Stops the process as SIGTSTP would by default; returns once it is continued, with the
/// handler back in place. Returns at once where the system discards the stop (a process
/// group that no shell controls).
void StopProcess();

/// Sets what SIGQUIT's handler does to the terminal `fd` before the core dump (fd -1:
/// nothing): writes `bytes`, then gives it the settings `settings` (nullptr: none). Both must
/// stay valid while set. Take it back (fd -1) while writing to `fd` yourself, and set it only
/// for a descriptor whose writes do not block.
void SetQuitNote(int fd, std::string_view bytes, const termios* settings);

}  // namespace fenlimar
