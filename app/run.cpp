#include "app/run.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cfenv>
#include <new>
#include <string_view>

#include "app/command_line.h"
#include "runtime/date_time_text.h"
#include "runtime/error_report.h"
#include "runtime/file_channel.h"
#include "runtime/key_prompt.h"
#include "runtime/number_text.h"
#include "runtime/signals.h"
#include "runtime/standard_output.h"
#include "scan/callers_log.h"
#include "scan/resume_marker.h"
#include "scan/session_scan.h"
#include "scan/upload_list.h"
#include "screen/console.h"
#include "screen/direct_write.h"
#include "screen/pause.h"
#include "screen/popup.h"
#include "screen/screen_buffer.h"
#include "screen/terminal.h"

namespace fenlimar {
namespace {

constexpr std::string_view kVersionText = "Version 1.0";
constexpr std::string_view kTitle = "Brindlemoor";
constexpr std::string_view kNotice = "Lists the uploads recorded in the callers log";
constexpr int kFrameAttr = 0x4E;

enum ExitStatus : int {
  kExitFinished = 0,
  kExitRunError = 1,
  kExitCommandLine = 2,
  kExitEnvironment = 255,
  kExitSignalBase = 128,
};

// Holds an exclusive lock on the current directory, where the upload list and
// the marker live, so that a second run cannot interleave with this one. The
// lock creates no file; it goes with the descriptor, also when the run is killed.
class DirectoryLock {
 public:
  void Take(std::source_location where = std::source_location::current()) {
    fd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) RaiseError(OpenErrorNumber(errno, OpenMode::Input, "."), where);
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      RaiseError(errno == EWOULDBLOCK ? kPermissionDenied : IoErrorNumber(errno), where);
    }
  }
  ~DirectoryLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  DirectoryLock() = default;
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  int fd_ = -1;
};

// A text of length n centred on the 80 columns: from column RoundHalfEven(40 - n/2).
int CentredColumn(std::string_view text) {
  return RoundHalfEven(40.0 - static_cast<double>(text.size()) / 2.0, 16);
}

void DrawFrame() {
  SetColours(15, 1);
  ClearViewport();
  Text row1 = Blanks(80);
  Overlay(row1, 2, "RBBS-PC");
  Overlay(row1, 80 - 11, kVersionText);
  Overlay(row1, CentredColumn(kTitle), kTitle);
  Text row2 = Blanks(80);
  Overlay(row2, CentredColumn(kNotice), kNotice);
  Text row25 = Blanks(80);
  Overlay(row25, 2, DateText());
  Overlay(row25, 75, Substring(TimeText(), 1, 5));
  WriteAt(1, 1, row1, kFrameAttr);
  WriteAt(2, 1, row2, kFrameAttr);
  WriteAt(25, 1, row25, kFrameAttr);
}

void StartRunState() {
  DiscardAllChannels();
  ResetLog();
  ResetScreen();
  ResetPopups();
  ClearPendingSignal();
  InitStandardStreams();
  InitConsole(!StdoutIsTerminal());
  OpenTerminal();
}

// Closes every file; each failure is reported in its turn and the closing
// goes on with the others.
void CloseAllReporting(std::source_location where = std::source_location::current()) {
  for (;;) {
    try {
      CloseAllChannels(where);
      return;
    } catch (const RunError& e) {
      WriteStdoutUnchecked(ErrorReportText(e));
    }
  }
}

int EndWithReport(const RunError& error) {
  if (TerminalIsStdout()) PrepareTerminalForReport();
  WriteStdoutUnchecked(ErrorReportText(error));
  CloseAllReporting();
  const int cls = (error.code >> 8) == 0 ? kClassOrdinary : (error.code >> 8);
  if (cls < kClassStartup && StdinIsTerminal() && StdoutIsTerminal()) KeyPrompt();
  RestoreTerminal(CursorAtEnd::BelowScreen);
  return kExitRunError;
}

int EndOnSignal(int signal) {
  CloseAllReporting();
  WriteStdoutUnchecked({});
  RestoreTerminal(CursorAtEnd::BelowScreen);
  return kExitSignalBase + signal;
}

// `cursor`: a screen left standing puts the cursor below it, for the shell's prompt.
void Finish(CursorAtEnd cursor) {
  FlushStdout();
  RestoreTerminal(cursor);
}

int Run(int argc, const char* const* argv, DirectoryLock& lock) {
  // 1. The command line.
  const auto path = CallersLogPath(argc, argv);
  if (!path) {
    Finish(CursorAtEnd::ConsoleCursor);
    return kExitCommandLine;
  }
  // 2. The frame.
  DrawFrame();
  PresentFrame();
  lock.Take();
  // 3. The marker, before the log is opened.
  const Text marker = ReadMarker();
  // 4. The callers log.
  OpenLog(*path);
  // 5. The resume point; the search window, when one was opened, goes again.
  const std::int64_t resume = FindResumeRecord(marker, RecordCount(), RecordCountReal());
  ClosePopup();
  // 6. and 7. The viewport and the upload list.
  SetViewport(3, 24);
  OpenList();
  // 8. The scan.
  Text lastSessionStart;
  const ScanEnd end = ScanSessions(resume, RecordCount(), lastSessionStart);
  CloseAllChannels();
  if (end == ScanEnd::SessionNotClosed) {
    // The last session is still open: resume at its start next time, so no
    // earlier line is reported twice. The screen keeps the frame and lines.
    SaveMarker(lastSessionStart);
    Finish(CursorAtEnd::BelowScreen);
    return kExitFinished;
  }
  // 9. The finish.
  SaveMarker(lastSessionStart);
  ClearViewport();
  OpenPopup(5, 5, 5, 40, 0x2E, 1, 2, 0);
  WriteAt(7, 15, "Program Completed", 0x2F);
  // The window is there to be seen: with no screen anywhere (cron, a service) the
  // run ends as soon as its marker is saved.
  if (TerminalIsOpen()) {
    PauseSeconds(2);
    PauseSeconds(3);
  }
  ClosePopup();
  ResetViewport();
  SetColours(15, 0);
  ClearViewport();
  Finish(CursorAtEnd::ConsoleCursor);
  return kExitFinished;
}

bool PrintsInformation(int argc, const char* const* argv) {
  if (argc < 2) return false;
  const std::string_view arg = argv[1];
  if (arg == "--help" || arg == "-h") {
    WriteStdoutUnchecked(
        "Usage: fenlimar CALLERS-LOG\n"
        "Appends one line per upload found in the callers log to FENLIMAR.INF in the\n"
        "current directory, and keeps the place it stopped in FENLIMAR.END there.\n"
        "Exit status: 0 done, 1 run-time error, 2 callers log not found,\n"
        "128+N ended by signal N.\n");
    return true;
  }
  if (arg == "--version") {
    WriteStdoutUnchecked("fenlimar ");
    WriteStdoutUnchecked(kVersionText);
    WriteStdoutUnchecked("\n");
    return true;
  }
  return false;
}

}  // namespace

int RunFenlimar(int argc, const char* const* argv) {
  // The reals of the run round to nearest, ties to even; without that
  // setting there is no floating point to speak of.
  if (std::fesetround(FE_TONEAREST) != 0) {
    WriteStdoutUnchecked(EnvironmentFailureText(2));
    return kExitEnvironment;
  }
  InitStandardStreams();
  if (PrintsInformation(argc, argv)) return kExitFinished;
  StartRunState();
  InstallSignalHandlers();
  DirectoryLock lock;
  try {
    try {
      return Run(argc, argv, lock);
    } catch (const RunError& e) {
      return EndWithReport(e);
    } catch (const std::bad_alloc&) {
      return EndWithReport(LocateError(kOutOfStringSpace, std::source_location::current()));
    }
  } catch (const RunInterrupted& s) {
    return EndOnSignal(s.signal);
  } catch (const RunError& e) {
    // A failure while ending on a signal.
    WriteStdoutUnchecked(ErrorReportText(e));
    RestoreTerminal(CursorAtEnd::BelowScreen);
    return kExitRunError;
  }
}

}  // namespace fenlimar
