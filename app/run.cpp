#include "app/run.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfenv>
#include <csignal>
#include <climits>
#include <cstring>
#include <string>
#include <new>
#include <string_view>

#include "app/command_line.h"
#include "runtime/date_time_text.h"
#include "runtime/error_report.h"
#include "runtime/file.h"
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
#include "screen/screen.h"
#include "screen/terminal.h"
#include "screen/terminal_device.h"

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
    const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) RaiseErrorAbout(OpenErrorNumber(errno, OpenMode::Input, "."), CurrentDirectory(), std::strerror(errno), where);
    dir_ = File(fd, ".");
    // Not LockFile's wait: a second run in one directory is refused at once.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      if (err == EINTR) continue;
      if (err == EWOULDBLOCK)
        RaiseErrorAbout(kPermissionDenied, CurrentDirectory(), "another run of fenlimar is using this directory", where);
      RaiseIoError(err, CurrentDirectory(), where);
    }
  }

 private:
  File dir_;
};

// How far the run got: what an end that does not finish leaves, in the operator's words.
enum class Stage { Starting, Listing, Saved };

// Where the console's lines go: the screen, when it is drawn on standard output; the screen
// and standard output, when it is drawn on another terminal (standard output redirected at a
// terminal); standard output alone where no screen is drawn.
ConsoleLines LinesFor(const TerminalDevice& device) {
  if (device.fd < 0) return ConsoleLines::ToStandardOutput;
  return device.isStdout ? ConsoleLines::OnScreen : ConsoleLines::OnScreenAndStandardOutput;
}

// What a run holds from its start to its end: the screen, the files (their destructors
// close them at every end) and how far it got. Made afresh for each run.
struct RunState {
  explicit RunState(StandardStreams& given) : RunState(given, OpenTerminalDevice(given.StdoutIsTerminal())) {}
  RunState(StandardStreams& given, TerminalDevice device)
      : streams(given), screen(streams, LinesFor(device), device), list(streams) {}

  StandardStreams& streams;
  Screen screen;
  DirectoryLock lock;
  MarkerFile marker;
  MarkerWriter markerWriter;
  UploadList list;
  CallersLog log;
  Stage stage = Stage::Starting;
};

// A run-time error's line on standard error: the file, the reason, what happens next.
void DiagnoseError(const RunError& e, RunState& run) {
  const std::string_view next =
      run.list.LeftForNextRun()     ? "the next run finishes adding these uploads"
      : run.stage == Stage::Listing ? "nothing was added, the next run reports these uploads again"
                                    : "nothing was changed";
  run.streams.WriteDiagnostic(e.subject, ReasonOf(e) + "; " + std::string(next));
}

// A closing word on upload records that no session took in: a log of a board
// that writes no logon record gives no lines, and its operator should know why.
void DiagnoseStrayUploads(std::int64_t stray, const CallersLog& log, StandardStreams& streams) {
  if (stray == 0) return;
  streams.WriteDiagnostic(log.Path(), std::to_string(stray) +
                                         (stray == 1 ? " upload record lies" : " upload records lie") +
                                         " outside every session (no logon record with \"from\" before it); not listed");
}

// Where the directory takes no new file, FENLIMAR.END can only be rewritten where it
// stands, which no write makes all or nothing: the operator is told before anything is listed.
void DiagnoseInPlace(StandardStreams& streams) {
  streams.WriteDiagnostic(CurrentDirectory(),
                          "no new file can be made here, so FENLIMAR.END is rewritten in place, and a power cut or "
                          "a kill while it is written may list uploads twice; the run goes on");
}

// The name of an ending signal, as the operator knows it.
std::string SignalName(int signal) {
  switch (signal) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "signal " + std::to_string(signal);
  }
}

// A text of length n centred on the 80 columns: from column RoundHalfEven(40 - n/2).
int CentredColumn(std::string_view text) {
  return RoundHalfEven(40.0 - static_cast<double>(text.size()) / 2.0, 16);
}

void DrawFrame(Screen& screen) {
  SetColours(screen, 15, 1);
  ClearViewport(screen);
  Text row1 = Blanks(80);
  Overlay(row1, 2, "RBBS-PC");
  Overlay(row1, 80 - 11, kVersionText);
  Overlay(row1, CentredColumn(kTitle), kTitle);
  Text row2 = Blanks(80);
  Overlay(row2, CentredColumn(kNotice), kNotice);
  Text row25 = Blanks(80);
  Overlay(row25, 2, DateText());
  Overlay(row25, 75, Substring(TimeText(), 1, 5));
  WriteAt(screen, 1, 1, row1, kFrameAttr);
  WriteAt(screen, 2, 1, row2, kFrameAttr);
  WriteAt(screen, 25, 1, row25, kFrameAttr);
}

// The search for the resume point and the scan go a stretch of the log at a time; between
// the stretches the screen, and a redirected standard output, are brought up to date when a
// frame is due.
ResumePoint FindResumePoint(Screen& screen, CallersLog& log, const Marker& marker) {
  ResumeSearch search(screen, log, marker);
  while (search.Step()) PresentIfDue(screen);
  if (search.WindowOpen()) PresentFrame(screen);  // the counter where the search ended
  return search.Result();
}

ScanResult Scan(Screen& screen, CallersLog& log, const ResumePoint& resume, UploadList& list) {
  SessionScan scan(log, resume.record, resume.atMarker);
  while (scan.Step(list)) {
    if (FrameIsDue(screen)) {
      list.Publish();
      PresentFrame(screen);
    }
  }
  return scan.Result();
}

int EndWithReport(const RunError& error, RunState& run) {
  // The lines found still go to standard output, before the report. None of them reached
  // the list: the next run, resuming at the same marker, lists these uploads once.
  run.list.PublishUnchecked();
  WriteReport(run.screen, ErrorReportText(error));
  run.log.Close();
  DiagnoseError(error, run);
  KeyPrompt(run.screen);
  RestoreTerminal(run.screen, CursorAtEnd::BelowScreen);
  CheckInterrupt();  // a signal that cut the terminal's wait short ends the run as a signal
  return kExitRunError;
}

int EndOnSignal(int signal, RunState& run) {
  // This signal is acted on now; a further one cuts the end's wait for a terminal
  // stopped with Ctrl-S short.
  TakePendingSignal();
  // Before the commit nothing reached the list; a commit, once begun, ran to its end.
  run.list.PublishUnchecked();
  run.streams.WriteStdoutUnchecked({});
  run.log.Close();
  // Once all is saved (the completion window) a signal leaves nothing undone: nothing to say.
  if (run.stage != Stage::Saved)
    run.streams.WriteDiagnostic(CurrentDirectory(),
                                "ended by " + SignalName(signal) + "; " +
                                    (run.stage == Stage::Listing
                                         ? "nothing was added, the next run reports these uploads again"
                                         : "nothing was changed"));
  RestoreTerminal(run.screen, CursorAtEnd::BelowScreen, EndWait::Bounded);
  return kExitSignalBase + signal;
}

// `cursor`: a screen left standing puts the cursor below it, for the shell's prompt.
// A signal that came as the run ended, or cut the terminal's wait short, ends it as a
// signal does.
void Finish(RunState& run, CursorAtEnd cursor) {
  run.streams.FlushStdout();
  RestoreTerminal(run.screen, cursor);
  CheckInterrupt();
}

// The end of a scan: the lines on standard output, then the commit, which adds them to
// the list and saves the marker that names the last session they came from (see
// UploadList::Commit). Until it stands, the marker file says where this run resumed.
void Commit(const ScanResult& scan, const ResumePoint& resume, RunState& run) {
  run.streams.FlushStdout();
  if (scan.lastClosedStart != 0) {
    const std::string committed = resume.atMarker ? MarkerText(resume.recordBytes, resume.record) : "SKIP\r\n";
    run.list.Commit(run.markerWriter, run.marker, committed, scan.lastClosedStartRecord, scan.lastClosedStart);
  }
  // Another board that shares the list need not wait for this one's completion window.
  run.list.Close();
  run.stage = Stage::Saved;
  DiagnoseStrayUploads(scan.strayUploads, run.log, run.streams);
  run.log.Close();
  CheckInterrupt();  // a signal that came during the commit, acted on now that all is saved
}

int Run(int argc, const char* const* argv, RunState& run) {
  Screen& screen = run.screen;
  // 1. The command line.
  const auto path = CallersLogPath(screen, argc, argv);
  if (!path) {
    Finish(run, CursorAtEnd::ConsoleCursor);
    const CommandLineTrouble trouble = WhyNoCallersLog(argc, argv);
    run.streams.WriteDiagnostic(trouble.subject, trouble.text);
    return kExitCommandLine;
  }
  // 2. The frame.
  DrawFrame(screen);
  PresentFrame(screen);
  run.lock.Take();
  // 3. The marker, before the log is opened. A commit that an earlier run did not
  //    finish is finished first (or forgotten, where the list is another now).
  run.marker = ReadMarkerFile(run.streams);
  if (run.marker.pending) {
    run.markerWriter.Prepare(run.marker);
    run.list.FinishInterruptedCommit(run.markerWriter, run.marker);
  }
  // 4. The callers log.
  run.log.Open(*path);
  // 5. The resume point; the search window, when one was opened, goes again.
  const ResumePoint resume = FindResumePoint(screen, run.log, run.marker.marker);
  ClosePopup(screen);
  // 6. and 7. The viewport and the upload list; before the list takes a line,
  //    the marker is known to be savable. Where the screen is drawn the list shows its lines
  //    there (and the console writes them to a redirected standard output as well); with no
  //    screen the list writes them to standard output.
  SetViewport(screen, 3, 24);
  run.markerWriter.Prepare(run.marker);
  if (run.markerWriter.InPlace()) DiagnoseInPlace(run.streams);
  run.list.Open(ConsoleIsRedirected(screen) ? nullptr : &screen, run.markerWriter.InPlace());
  run.stage = Stage::Listing;
  // 8. The scan.
  const ScanResult scan = Scan(screen, run.log, resume, run.list);
  Commit(scan, resume, run);
  if (scan.end == ScanEnd::SessionNotClosed) {
    // The last session is still open: the marker names the last closed one,
    // so the next run lists the open one once it has closed. The screen keeps
    // the frame and lines.
    Finish(run, CursorAtEnd::BelowScreen);
    return kExitFinished;
  }
  // 9. The finish.
  ClearViewport(screen);
  OpenPopup(screen, {.row = 5, .column = 5, .height = 5, .width = 40, .attr = 0x2E, .style = 1, .shadow = 2});
  WriteAt(screen, 7, 15, "Program Completed", 0x2F);
  // The window is there to be seen: with no screen anywhere (cron, a service), or
  // with the terminal another job's (a run in the background), the run ends as soon
  // as its marker is saved.
  if (ScreenIsSeen(screen)) {
    PauseSeconds(screen, 2);
    PauseSeconds(screen, 3);
  }
  ClosePopup(screen);
  ResetViewport(screen);
  SetColours(screen, 15, 0);
  ClearViewport(screen);
  Finish(run, CursorAtEnd::ConsoleCursor);
  return kExitFinished;
}

// The dry run's line for the operator: where the next run would resume and what it would add.
std::string DryRunSummary(const ResumePoint& resume, const ScanResult& scan, std::int64_t lines,
                          std::int64_t unfinishedLines, bool dropped) {
  std::string s = "dry run: a run now would ";
  if (dropped) s += "drop the unfinished commit of an earlier run (the list is another now), ";
  if (unfinishedLines > 0) s += "finish the commit an earlier run left (" + std::to_string(unfinishedLines) + " lines), ";
  switch (resume.found) {
    case ResumePoint::Found::NoMarker: s += "start at record 1 (no marker)"; break;
    case ResumePoint::Found::ByNumber: s += "resume at record " + std::to_string(resume.record) + " (the marker's number)"; break;
    case ResumePoint::Found::BySearch: s += "resume at record " + std::to_string(resume.record) + " (found by search)"; break;
    case ResumePoint::Found::Nowhere: s += "start at record 1 (no record is the marker's)"; break;
  }
  s += " and add " + std::to_string(lines) + (lines == 1 ? " upload line" : " upload lines") + " of " +
       std::to_string(scan.closedSessions) + (scan.closedSessions == 1 ? " closed session" : " closed sessions");
  if (scan.openStart != 0) s += "; the session at record " + std::to_string(scan.openStart) + " is still open";
  if (scan.strayUploads != 0) s += "; " + std::to_string(scan.strayUploads) + " upload records lie outside every session";
  return s + "; nothing was changed";
}

// --dry-run: the lines the next run would add go to standard output, and one line says on
// standard error where it would resume and what it found. Nothing is written, created,
// renamed or locked, nothing is drawn and nothing waited for: the screen is drawn nowhere,
// its frames only keep standard output going.
int DryRun(int argc, const char* const* argv, StandardStreams& streams) {
  Screen screen(streams, ConsoleLines::ToStandardOutput, TerminalDevice{});
  try {
    const auto path = CallersLogPath(screen, argc, argv);
    if (!path) {
      streams.FlushStdout();
      const CommandLineTrouble trouble = WhyNoCallersLog(argc, argv);
      streams.WriteDiagnostic(trouble.subject, trouble.text);
      return kExitCommandLine;
    }
    MarkerFile found = ReadMarkerFile(streams);
    UnfinishedCommit unfinished;
    if (found.pending) {
      // The next run finishes it first, then resumes at the marker it names.
      unfinished = LinesTheListLacks(found);
      if (!unfinished.dropped) found.marker = Marker{Marker::Form::Exact, found.pending->markerRecord, found.pending->markerNumber};
    }
    CallersLog log;
    log.Open(*path);
    const ResumePoint resume = FindResumePoint(screen, log, found.marker);
    streams.WriteStdoutNow(unfinished.lines);
    UploadList list(streams);
    list.OpenForDryRun();
    const ScanResult scan = Scan(screen, log, resume, list);
    list.Publish();
    streams.FlushStdout();
    const auto unfinishedLines = static_cast<std::int64_t>(std::count(unfinished.lines.begin(), unfinished.lines.end(), '\n'));
    streams.WriteDiagnostic(log.Path(), DryRunSummary(resume, scan, list.Lines(), unfinishedLines, unfinished.dropped));
    return kExitFinished;
  } catch (const RunError& e) {
    streams.WriteStdoutUnchecked(ErrorReportText(e));
    streams.WriteDiagnostic(e.subject, ReasonOf(e) + "; nothing was changed");
    return kExitRunError;
  }
}

// The run and its three ends: the finish, a run-time error's report, a signal.
int RunToItsEnd(int argc, const char* const* argv, StandardStreams& streams) {
  RunState run(streams);
  try {
    try {
      return Run(argc, argv, run);
    } catch (const RunError& e) {
      return EndWithReport(e, run);
    } catch (const std::bad_alloc&) {
      return EndWithReport(LocateError(kOutOfStringSpace, std::source_location::current()), run);
    }
  } catch (const RunInterrupted& s) {
    return EndOnSignal(s.signal, run);
  }
}

int DryRunToItsEnd(int argc, const char* const* argv, StandardStreams& streams) {
  try {
    return DryRun(argc, argv, streams);
  } catch (const RunInterrupted& s) {
    return kExitSignalBase + s.signal;
  }
}

bool PrintsInformation(int argc, const char* const* argv, StandardStreams& streams) {
  if (argc < 2) return false;
  const std::string_view arg = argv[1];
  if (arg == "--help" || arg == "-h") {
    streams.WriteStdoutUnchecked(
        "Usage: fenlimar CALLERS-LOG\n"
        "       fenlimar --dry-run CALLERS-LOG\n"
        "       fenlimar --help | --version\n"
        "Appends one line per upload found in the callers log to FENLIMAR.INF in the\n"
        "current directory, and keeps the place it stopped in FENLIMAR.END there.\n"
        "Each upload of a closed session reaches the list once, whatever ends a run\n"
        "(a signal, SIGKILL, a power cut): the next run finishes what it left.\n"
        "Start it in the board's directory. See fenlimar(1).\n"
        "\n"
        "  -n, --dry-run  print the lines the next run would add, and on standard error\n"
        "                 where it would resume; change, lock and draw nothing\n"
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
    streams.WriteStdoutUnchecked("fenlimar ");
    streams.WriteStdoutUnchecked(kVersionText);
    streams.WriteStdoutUnchecked("\n");
    return true;
  }
  return false;
}

}  // namespace

int RunFenlimar(int argc, const char* const* argv) {
  if (!OpenStandardDescriptors()) return kExitEnvironment;
  StandardStreams streams;
  // Lines that reach a terminal without the screen (a dry run, a terminal that gets no
  // screen) show a control byte as the screen shows it, never as a control.
  if (streams.StdoutIsTerminal()) streams.ShowBytesAsGlyphs(LineGlyphs());
  // The reals of the run round to nearest, ties to even; without that
  // setting there is no floating point to speak of.
  if (std::fesetround(FE_TONEAREST) != 0) {
    streams.WriteStdoutUnchecked(NoFloatingPointText());
    return kExitEnvironment;
  }
  if (PrintsInformation(argc, argv, streams)) return kExitFinished;
  // --dry-run (-n) before the log's path: a run that changes nothing.
  const bool dryRun = argc >= 2 && (std::string_view(argv[1]) == "--dry-run" || std::string_view(argv[1]) == "-n");
  if (dryRun) {
    --argc;
    ++argv;
  }
  // What is still the process's own: the signal notes, which a handler sets; a run forgets
  // what an earlier one in the process left there.
  ClearPendingSignal();
  InstallSignalHandlers();
  const int status = dryRun ? DryRunToItsEnd(argc, argv, streams) : RunToItsEnd(argc, argv, streams);
  // What the operator is to read at a terminal comes once the screen is handed back.
  streams.FlushDiagnostics();
  return status;
}

}  // namespace fenlimar
