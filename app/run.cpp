#include "app/run.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfenv>
#include <csignal>
#include <cstring>
#include <string>
#include <new>
#include <string_view>

#include "app/command_line.h"
#include "app/run_needs.h"
#include "app/run_screen.h"
#include "runtime/directory.h"
#include "runtime/directory_lock.h"
#include "runtime/error_report.h"
#include "runtime/file.h"
#include "runtime/file_names.h"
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

enum ExitStatus : int {
  kExitFinished = 0,
  kExitRunError = 1,
  kExitCommandLine = 2,
  kExitDryRunWouldStop = 3,
  kExitEnvironment = 255,
  kExitSignalBase = 128,
};

// How far the run got: what an end that does not finish leaves, in the operator's words.
// Saved: the completion window, which says so itself.
enum class Stage { Starting, Recovering, Listing, Committed, Saved };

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
  RunState(StandardStreams& given, const std::string& boardPath)
      : RunState(given, boardPath, OpenTerminalDevice(given.StdoutIsTerminal())) {}
  RunState(StandardStreams& given, const std::string& boardPath, const TerminalDevice& device)
      : streams(given),
        screen(streams, LinesFor(device), device),
        boardPath(boardPath),
        markerWriter(board),
        list(streams, board) {}

  StandardStreams& streams;
  Screen screen;
  std::string boardPath;
  Directory board;  // opened first of all; the files the run reads and writes are named relative to it
  DirectoryLock lock;
  MarkerFile marker;
  MarkerWriter markerWriter;
  UploadList list;
  CallersLog log;
  Stage stage = Stage::Starting;
};

// What an end that does not finish leaves, in the operator's words: `left`, what is left of
// the run's lines once it gave back what it could.
std::string_view WhatIsLeft(ListLeft left, Stage stage, RecoveryStep recovery) {
  if (stage == Stage::Committed || stage == Stage::Saved) return "everything was saved";
  if (left == ListLeft::ForNextRun)
    return "the lines this run added could not be taken back: the next run takes them back, then reports these "
           "uploads again";
  if (left == ListLeft::Committed) return "the uploads were added, and the next run saves where this one stopped";
  switch (stage) {
    case Stage::Starting: return "nothing was changed";
    case Stage::Recovering:
      if (recovery == RecoveryStep::Undoing) return "the next run takes back the unfinished commit of an earlier run";
      return recovery == RecoveryStep::Done ? "nothing was added, the next run reports these uploads again"
                                            : "nothing was changed";
    case Stage::Listing: return "nothing was added, the next run reports these uploads again";
    case Stage::Committed:
    case Stage::Saved: return "everything was saved";
  }
  return "nothing was changed";
}

// A run-time error's line on standard error: the file, the reason, what happens next.
void DiagnoseError(const RunError& e, ListLeft left, RunState& run) {
  run.streams.WriteDiagnostic(Severity::Error, e.subject,
                              ReasonOf(e) + "; " + std::string(WhatIsLeft(left, run.stage, run.list.Recovery())));
}

// A closing word on upload records that no session took in: a log of a board
// that writes no logon record gives no lines, and its operator should know why.
void DiagnoseStrayUploads(std::int64_t stray, const CallersLog& log, StandardStreams& streams) {
  if (stray == 0) return;
  streams.WriteDiagnostic(Severity::Warning, log.path(),
                          std::to_string(stray) + (stray == 1 ? " upload record lies" : " upload records lie") +
                              " outside every session (no logon record with \"from\" before it); not listed");
}

// Where the directory takes no new file, FENLIMAR.END can only be rewritten where it
// stands, which no write makes all or nothing: the operator is told before anything is listed.
void DiagnoseInPlace(const Directory& board, StandardStreams& streams) {
  streams.WriteDiagnostic(Severity::Warning, board.FullPath(),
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

// The scan goes a stretch of the log at a time; between the stretches the screen, and a
// redirected standard output, are brought up to date when a frame is due.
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
  // The lines found still go to standard output, before the report. Those that reached the
  // list uncommitted are taken back: the next run, resuming at the same marker, lists these
  // uploads once.
  run.list.PublishUnchecked();
  const ListLeft left = run.list.Abandon();
  WriteReport(run.screen, ErrorReportText(error));
  run.log.Close();
  DiagnoseError(error, left, run);
  KeyPrompt(run.screen);
  RestoreTerminal(run.screen, CursorAtEnd::BelowScreen);
  CheckInterrupt();  // a signal that cut the terminal's wait short ends the run as a signal
  return kExitRunError;
}

int EndOnSignal(int signal, RunState& run) {
  // This signal is acted on now; a further one cuts the end's wait for a terminal
  // stopped with Ctrl-S short.
  TakePendingSignal();
  // Before the commit the lines that reached the list are taken back; a commit, once begun,
  // ran to its end.
  run.list.PublishUnchecked();
  const ListLeft left = run.list.Abandon();
  run.streams.WriteStdoutUnchecked({});
  run.log.Close();
  // In the completion window the screen says that all is saved: nothing to add.
  if (run.stage != Stage::Saved)
    run.streams.WriteDiagnostic(
        Severity::Warning, run.board.IsOpen() ? run.board.FullPath() : AbsolutePath(run.boardPath),
        "ended by " + SignalName(signal) + "; " + std::string(WhatIsLeft(left, run.stage, run.list.Recovery())));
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

// The end of a scan: the lines on standard output, then the commit, which makes them
// durable in the list and saves the marker that names the last session they came from (see
// UploadList::Commit). Until it stands, the marker file says where this run resumed.
void Commit(const ScanResult& scan, RunState& run) {
  run.streams.FlushStdout();
  if (scan.lastClosedStart != 0)
    run.list.Commit(run.markerWriter, run.marker, scan.lastClosedStartRecord, scan.lastClosedStart);
  // Another board that shares the list need not wait for this one's completion window.
  run.list.Close();
  run.stage = Stage::Committed;
  DiagnoseStrayUploads(scan.strayUploads, run.log, run.streams);
  run.log.Close();
  CheckInterrupt();  // a signal that came during the commit, acted on now that all is saved
  run.stage = Stage::Saved;
}

// The list and the marker, before the log is opened. A commit that a run ended before it was
// decided is taken back first, this board's or another's that shares the list, and the marker
// is the board's committed one.
void TakeMarker(RunState& run) {
  run.marker = ReadMarkerBytes(run.board);
  run.stage = Stage::Recovering;
  run.list.Recover(run.markerWriter, run.marker);
  ParseMarker(run.marker);
}

// The viewport of the lines and the upload list; before the list takes a line, the marker is
// known to be savable. Where the screen is drawn the list shows its lines there (and the
// console writes them to a redirected standard output as well); with no screen the list
// writes them to standard output.
void OpenList(RunState& run) {
  Screen& screen = run.screen;
  SetViewport(screen, 3, 24);
  run.markerWriter.Prepare(run.marker);
  if (run.markerWriter.InPlace()) DiagnoseInPlace(run.board, run.streams);
  run.list.Open(ConsoleIsRedirected(screen) ? LineEcho{} : EchoOn(screen));
  run.stage = Stage::Listing;
}

// The finish: the completion window over the cleared viewport, then the cleared screen.
void ShowCompletion(RunState& run) {
  Screen& screen = run.screen;
  ClearViewport(screen);
  ShowCompletionWindow(screen);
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
}

// The run, top to bottom: the board's directory, the command line, the frame and the
// directory's lock, the marker, the log, the resume point, the list, the scan and its commit,
// and the finish.
int Run(const CommandLine& line, RunState& run) {
  Screen& screen = run.screen;
  run.board = OpenWorkingDirectory(run.boardPath);
  const auto path = CallersLogPath(screen, run.board, line.operand);
  if (!path) {
    Finish(run, CursorAtEnd::ConsoleCursor);
    const CommandLineTrouble trouble = WhyNoCallersLog(run.board, line.operand);
    run.streams.WriteDiagnostic(Severity::Error, trouble.subject, trouble.text);
    return kExitCommandLine;
  }
  DrawFrame(screen);
  PresentFrame(screen);
  run.lock.Take(run.board);
  TakeMarker(run);
  run.log.Open(run.board, *path);
  // The search window, when one was opened, goes again before the lines.
  const ResumePoint resume = FindResumePoint(screen, run.log, run.marker.marker);
  ClosePopup(screen);
  OpenList(run);
  const ScanResult scan = Scan(screen, run.log, resume, run.list);
  Commit(scan, run);
  if (scan.end == ScanEnd::SessionNotClosed) {
    // The last session is still open: the marker names the last closed one,
    // so the next run lists the open one once it has closed. The screen keeps
    // the frame and lines.
    Finish(run, CursorAtEnd::BelowScreen);
    return kExitFinished;
  }
  ShowCompletion(run);
  return kExitFinished;
}

// The dry run's line for the operator: where the next run would resume and what it would add.
std::string DryRunSummary(const ResumePoint& resume, const ScanResult& scan, std::int64_t lines,
                          const SettlePlan& settle) {
  std::string s = "dry run: a run now would ";
  if (settle.undoesOwn) s += "take back the lines of this board's unfinished commit, ";
  if (settle.undoesOthers > 0)
    s += "take back the lines of " + std::to_string(settle.undoesOthers) +
         (settle.undoesOthers == 1 ? " other board's" : " other boards'") + " unfinished commit, ";
  if (settle.writesMarker) s += "save the marker of the last commit again, ";
  switch (resume.found) {
    case ResumePoint::Found::NoMarker: s += "start at record 1 (no marker)"; break;
    case ResumePoint::Found::ByNumber:
      s += "resume at record " + std::to_string(resume.record) + " (the marker's number)";
      break;
    case ResumePoint::Found::BySearch:
      s += "resume at record " + std::to_string(resume.record) + " (found by search)";
      break;
    case ResumePoint::Found::Nowhere: s += "start at record 1 (no record is the marker's)"; break;
  }
  s += " and add " + std::to_string(lines) + (lines == 1 ? " upload line" : " upload lines") + " of " +
       std::to_string(scan.closedSessions) + (scan.closedSessions == 1 ? " closed session" : " closed sessions");
  if (scan.openStart != 0) s += "; the session at record " + std::to_string(scan.openStart) + " is still open";
  if (scan.strayUploads != 0)
    s += "; " + std::to_string(scan.strayUploads) + " upload records lie outside every session";
  return s + "; nothing was changed";
}

// --dry-run: the lines the next run would add go to standard output; on standard error, what
// would stop a run now, each on a line of its own, then one line that says where it would
// resume and what it found. Nothing is written, created, renamed or locked, nothing is drawn
// and nothing waited for: the screen is drawn nowhere, its frames only keep standard output
// going.
int DryRun(const CommandLine& line, const std::string& boardPath, StandardStreams& streams) {
  Screen screen(streams, ConsoleLines::ToStandardOutput, TerminalDevice{});
  try {
    const Directory board = OpenWorkingDirectory(boardPath);
    const auto path = CallersLogPath(screen, board, line.operand);
    if (!path) {
      streams.FlushStdout();
      const CommandLineTrouble trouble = WhyNoCallersLog(board, line.operand);
      streams.WriteDiagnostic(Severity::Error, trouble.subject, trouble.text);
      return kExitCommandLine;
    }
    // The next run settles the journals first, then resumes at the board's committed marker.
    MarkerFile found = ReadMarkerBytes(board);
    const SettlePlan settle = PlanSettle(board, found);
    ParseMarker(found);
    CallersLog log;
    log.Open(board, *path);
    const ResumePoint resume = FindResumePoint(screen, log, found.marker);
    UploadList list(streams, board);
    list.OpenForDryRun();
    const ScanResult scan = Scan(screen, log, resume, list);
    list.Publish();
    streams.FlushStdout();
    // The run commits when a session closed, or when it settles what an earlier run left.
    const bool commits =
        scan.lastClosedStart != 0 || settle.undoesOwn || settle.undoesOthers > 0 || settle.writesMarker;
    const auto obstacles = WhatWouldStopARun(board, found, commits, list.Bytes());
    for (const Obstacle& o : obstacles) streams.WriteDiagnostic(Severity::Warning, o.subject, o.text);
    streams.WriteDiagnostic(Severity::Info, log.path(), DryRunSummary(resume, scan, list.Lines(), settle));
    return obstacles.empty() ? kExitFinished : kExitDryRunWouldStop;
  } catch (const RunError& e) {
    streams.WriteStdoutUnchecked(ErrorReportText(e));
    streams.WriteDiagnostic(Severity::Error, e.subject, ReasonOf(e) + "; nothing was changed");
    return kExitRunError;
  }
}

// The run and its three ends: the finish, a run-time error's report, a signal.
int RunToItsEnd(const CommandLine& line, const std::string& boardPath, StandardStreams& streams) {
  RunState run(streams, boardPath);
  try {
    try {
      return Run(line, run);
    } catch (const RunError& e) {
      return EndWithReport(e, run);
    } catch (const std::bad_alloc&) {
      return EndWithReport(LocateError(kOutOfStringSpace, std::source_location::current()), run);
    }
  } catch (const RunInterrupted& s) {
    return EndOnSignal(s.signal, run);
  }
}

int DryRunToItsEnd(const CommandLine& line, const std::string& boardPath, StandardStreams& streams) {
  try {
    return DryRun(line, boardPath, streams);
  } catch (const RunInterrupted& s) {
    return kExitSignalBase + s.signal;
  }
}

// --help and --version, wherever they stand; --help when both are asked for.
bool PrintsInformation(const CommandLine& line, StandardStreams& streams) {
  if (line.help) {
    streams.WriteStdoutUnchecked(
        "Usage: fenlimar [-n | --dry-run] [--] CALLERS-LOG\n"
        "       fenlimar -h | --help | --version\n"
        "Appends one line per upload found in the callers log to FENLIMAR.INF in the\n"
        "current directory, and keeps the place it stopped in FENLIMAR.END there.\n"
        "Each upload of a closed session reaches the list once, whatever ends a run\n"
        "(a signal, SIGKILL, a power cut): the board's journal beside the list lets\n"
        "the next run take back what it left, and list those uploads again.\n"
        "Start it in the board's directory. See fenlimar(1).\n"
        "\n"
        "Options stand before or after the log; short ones may be run together (-nh).\n"
        "  -n, --dry-run  print the lines the next run would add, and on standard error\n"
        "                 where it would resume and what would stop it; change, lock\n"
        "                 and draw nothing\n"
        "  -h, --help     print this help and exit\n"
        "      --version  print the version and exit\n"
        "  --             end of the options: a log named -x is given as -- -x or ./-x\n"
        "\n"
        "Exit status:\n"
        "  0      finished, also when the log ends in a session not yet closed; a dry\n"
        "         run: a run now would go through\n"
        "  1      run-time error, reported on standard output; FENLIMAR.END and\n"
        "         FENLIMAR.INF are given back as they were, so the next run reports\n"
        "         those uploads again\n"
        "  2      callers log not found, or an unknown option\n"
        "  3      dry run: a run now would stop (why, on standard error)\n"
        "  128+N  ended by signal N (SIGINT, SIGTERM, SIGHUP)\n"
        "  255    the start-up environment failed\n");
    return true;
  }
  if (line.version) {
    streams.WriteStdoutUnchecked("fenlimar ");
    streams.WriteStdoutUnchecked(kVersionText);
    streams.WriteStdoutUnchecked("\n");
    return true;
  }
  return false;
}

}  // namespace

int RunFenlimar(int argc, const char* const* argv, const RunPlace& place) {
  if (!OpenStandardDescriptors()) return kExitEnvironment;
  StandardStreams streams(place.stdoutFd);
  // Lines that reach a terminal without the screen (a dry run, a terminal that gets no
  // screen) show a control byte as the screen shows it, never as a control.
  if (streams.StdoutIsTerminal()) streams.ShowBytesAsGlyphs(LineGlyphs());
  // The reals of the run round to nearest, ties to even; without that
  // setting there is no floating point to speak of.
  if (std::fesetround(FE_TONEAREST) != 0) {
    streams.WriteStdoutUnchecked(NoFloatingPointText());
    return kExitEnvironment;
  }
  const CommandLine line = ParseCommandLine(argc, argv);
  // An option not known is refused before anything else: a mistyped one may have been
  // meant to keep the run from changing anything.
  if (!line.badOption.empty()) {
    streams.WriteDiagnostic(Severity::Error, {}, "unrecognized option '" + line.badOption + "'");
    streams.WriteDiagnostic(Severity::Error, {}, UsageLine());
    streams.FlushDiagnostics();
    return kExitCommandLine;
  }
  if (PrintsInformation(line, streams)) return kExitFinished;
  // What is still the process's own: the signal notes, which a handler sets; a run forgets
  // what an earlier one in the process left there.
  ClearPendingSignal();
  InstallSignalHandlers();
  const int status = line.dryRun ? DryRunToItsEnd(line, place.board, streams) : RunToItsEnd(line, place.board, streams);
  // What the operator is to read at a terminal comes once the screen is handed back.
  streams.FlushDiagnostics();
  return status;
}

}  // namespace fenlimar
