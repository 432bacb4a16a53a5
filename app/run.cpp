#include "app/run.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cfenv>
#include <climits>
#include <cstring>
#include <string>
#include <new>
#include <string_view>

#include "app/command_line.h"
#include "runtime/date_time_text.h"
#include "runtime/error_report.h"
#include "runtime/file_channel.h"
#include "runtime/number_text.h"
#include "runtime/signals.h"
#include "runtime/standard_output.h"
#include "scan/callers_log.h"
#include "scan/resume_marker.h"
#include "scan/session_scan.h"
#include "scan/upload_list.h"
#include "screen/console.h"
#include "screen/direct_write.h"
#include "screen/key_prompt.h"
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

std::string CurrentDirectory() {
  char cwd[PATH_MAX];
  return ::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string(".");
}

// Holds an exclusive lock on the current directory, where the upload list and
// the marker live, so that a second run cannot interleave with this one. The
// lock creates no file; it goes with the descriptor, also when the run is killed.
class DirectoryLock {
 public:
  void Take(std::source_location where = std::source_location::current()) {
    fd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) RaiseErrorAbout(OpenErrorNumber(errno, OpenMode::Input, "."), CurrentDirectory(), std::strerror(errno), where);
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      if (err == EINTR) continue;
      if (err == EWOULDBLOCK)
        RaiseErrorAbout(kPermissionDenied, CurrentDirectory(), "another run of fenlimar is using this directory", where);
      RaiseErrorAbout(IoErrorNumber(err), CurrentDirectory(), std::strerror(err), where);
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

// How far the run got: what an end that does not finish leaves, in the operator's words.
enum class Stage { Starting, Listing, Saved };
Stage g_stage = Stage::Starting;

// A run-time error's line on standard error: the file, the reason, what happens next.
void DiagnoseError(const RunError& e, bool reportReachedStdout) {
  if (StderrIsTerminal() && reportReachedStdout) return;  // the report is in front of the operator
  const std::string_view next = g_stage == Stage::Listing
                                    ? "nothing was added, the next run reports these uploads again"
                                    : "nothing was changed";
  const std::string reason = e.reason.empty() ? std::string(ErrorMessage(e.code)) : e.reason;
  WriteDiagnostic(e.subject, reason + "; " + std::string(next));
}

// A closing word on upload records that no session took in: a log of a board
// that writes no logon record gives no lines, and its operator should know why.
void DiagnoseStrayUploads(std::int64_t stray) {
  if (stray == 0 || StderrIsTerminal()) return;
  WriteDiagnostic(LogPath(), std::to_string(stray) +
                                 (stray == 1 ? " upload record lies" : " upload records lie") +
                                 " outside every session (no logon record with \"from\" before it); not listed");
}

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
  g_stage = Stage::Starting;
  DiscardAllChannels();
  ResetLog();
  ResetScreen();
  ResetPopups();
  ClearPendingSignal();
  InitStandardStreams();
  InitConsole(!StdoutIsTerminal());
  OpenTerminal();
}

int EndWithReport(const RunError& error) {
  const bool reported = WriteReport(ErrorReportText(error));
  // The marker was not saved: the list goes back to what it was, so the next
  // run, resuming at the same marker, lists these uploads once.
  DiscardAllChannels();
  DiagnoseError(error, reported);
  const int cls = (error.code >> 8) == 0 ? kClassOrdinary : (error.code >> 8);
  if (cls < kClassStartup) KeyPrompt();
  RestoreTerminal(CursorAtEnd::BelowScreen);
  CheckInterrupt();  // a signal that cut the terminal's wait short ends the run as a signal
  return kExitRunError;
}

int EndOnSignal(int signal) {
  // This signal is acted on now; a further one cuts the end's wait for a terminal
  // stopped with Ctrl-S short.
  TakePendingSignal();
  // Before the marker is saved the list goes back to what it was; after it,
  // everything is saved and nothing is undone.
  DiscardAllChannels();
  WriteStdoutUnchecked({});
  if (g_stage == Stage::Listing && !StderrIsTerminal())
    WriteDiagnostic({}, "ended by signal " + std::to_string(signal) +
                            "; nothing was added, the next run reports these uploads again");
  RestoreTerminal(CursorAtEnd::BelowScreen);
  return kExitSignalBase + signal;
}

// `cursor`: a screen left standing puts the cursor below it, for the shell's prompt.
// A signal that came as the run ended, or cut the terminal's wait short, ends it as a
// signal does.
void Finish(CursorAtEnd cursor) {
  FlushStdout();
  RestoreTerminal(cursor);
  CheckInterrupt();
}

// The end of a scan, in the order that keeps each upload in the list once: the
// lines on standard output, the list on disk, then the marker that names the
// last session they came from. A failure before the marker's rename leaves the
// marker as it was and the list is cut back to it; once the rename is done,
// every line is saved and nothing is undone.
void Commit(const ScanResult& scan) {
  FlushStdout();
  SaveList();
  if (scan.lastClosedStart != 0) SaveMarker(scan.lastClosedStartRecord, scan.lastClosedStart);
  KeepList();
  g_stage = Stage::Saved;
  DiscardAllChannels();  // the log, and a marker file that was not needed
  DiagnoseStrayUploads(scan.strayUploads);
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
  const Marker marker = ReadMarker();
  // 4. The callers log.
  OpenLog(*path);
  // 5. The resume point; the search window, when one was opened, goes again.
  const ResumePoint resume = FindResumeRecord(marker, RecordCount(), RecordCountReal());
  ClosePopup();
  // 6. and 7. The viewport and the upload list; before the list takes a line,
  //    the marker is known to be savable.
  SetViewport(3, 24);
  PrepareMarker();
  OpenList();
  g_stage = Stage::Listing;
  // 8. The scan.
  const ScanResult scan = ScanSessions(resume.record, RecordCount(), resume.atMarker);
  Commit(scan);
  if (scan.end == ScanEnd::SessionNotClosed) {
    // The last session is still open: the marker names the last closed one,
    // so the next run lists the open one once it has closed. The screen keeps
    // the frame and lines.
    Finish(CursorAtEnd::BelowScreen);
    return kExitFinished;
  }
  // 9. The finish.
  ClearViewport();
  OpenPopup(5, 5, 5, 40, 0x2E, 1, 2, 0);
  WriteAt(7, 15, "Program Completed", 0x2F);
  // The window is there to be seen: with no screen anywhere (cron, a service), or
  // with the terminal another job's (a run in the background), the run ends as soon
  // as its marker is saved.
  if (ScreenIsSeen()) {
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
        "       fenlimar --help | --version\n"
        "Appends one line per upload found in the callers log to FENLIMAR.INF in the\n"
        "current directory, and keeps the place it stopped in FENLIMAR.END there.\n"
        "Start it in the board's directory. See fenlimar(1).\n"
        "\n"
        "Exit status:\n"
        "  0      finished, also when the log ends in a session not yet closed\n"
        "  1      run-time error, reported on standard output; FENLIMAR.END and\n"
        "         FENLIMAR.INF are left as they were, so the next run reports those\n"
        "         uploads again\n"
        "  2      callers log not found\n"
        "  128+N  ended by signal N (SIGINT, SIGTERM, SIGHUP)\n"
        "  255    the start-up environment failed\n");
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
  if (!OpenStandardDescriptors()) return kExitEnvironment;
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
  }
}

}  // namespace fenlimar
