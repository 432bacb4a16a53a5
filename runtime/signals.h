// Interrupting signals (SIGINT, SIGTERM, SIGHUP): the handler only takes note;
// the run checks at its waiting and looping points and ends from there.
#pragma once

namespace fenlimar {

/// Thrown by CheckInterrupt to unwind to the end of the run.
struct RunInterrupted {
  int signal;
};

/// Installs the handlers (without restarting interrupted calls) and ignores SIGPIPE.
void InstallSignalHandlers();

/// The signal that arrived and has not been acted on, or 0.
int PendingSignal();

/// Throws RunInterrupted when a signal arrived.
void CheckInterrupt();

/// Forgets a noted signal (a new run in the same process).
void ClearPendingSignal();

}  // namespace fenlimar
