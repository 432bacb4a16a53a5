// Helpers shared by the tests: scratch directories and files, callers logs
// built record by record or taken from the test fixtures, the run in-process,
// a screen of the tests' own, and the run's windows painted on it for a
// picture to compare with. The program
// run as a child process (plainly, under the fault shim, on a pseudo terminal)
// is in tests/fault_support.h, and only there.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/standard_output.h"
#include "screen/screen.h"

namespace fenlimar::testing {

/// A fresh directory, removed with everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

/// The whole content of a file ("" when it cannot be read).
std::string ReadFile(const std::string& path);

/// Writes `content` to `path`, replacing it.
void WriteFile(const std::string& path, std::string_view content);

bool FileExistsAt(const std::string& path);

/// Whether `name` is a board's commit journal, FENLIMAR.JNL or FENLIMAR.<16 hex digits>.JNL,
/// which every run keeps beside the list.
bool IsJournalName(std::string_view name);

/// The journal's name of the board whose directory is `boardDir`, its list there or linked.
std::string JournalNameFor(const std::string& boardDir);

/// The names in directory `dir` that are neither the list, the marker, a journal nor one of
/// `also`.
std::vector<std::string> StrayFilesIn(const std::string& dir, std::initializer_list<std::string_view> also = {});

/// Limits the size a file of this process may reach while the object lives, so a write fails
/// part way as on a full disk (SIGXFSZ ignored meanwhile).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(unsigned long long bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  unsigned long long savedCurrent_ = 0;
  void (*savedHandler_)(int) = nullptr;
};

/// The path of a file in the project's source tree.
std::string SourcePath(std::string_view relative);

// ---- Callers logs

/// One 64-byte record: `text` padded with blanks (cut at 64).
std::string Record(std::string_view text);

/// Records one after another.
std::string Records(std::initializer_list<std::string_view> texts);

// Records in the board's layout, and the upload line they give.

/// A session start: caller `name` logging on.
std::string Start(std::string_view name);
/// An upload record of `file`.
std::string Upload(std::string_view file);
/// A closing record of caller `name`, with the date and time `stamp`.
std::string Closing(std::string_view name, std::string_view stamp = "02-14-90,  2:55 PM");
/// An activity record that is no upload.
std::string Activity();
/// A whole session: `name`'s start, one upload of `file`, the closing record.
std::string Session(std::string_view name, std::string_view file);
/// The upload line of `file` in a session of `name` closed with Closing's default stamp.
std::string Line(std::string_view file, std::string_view name);
/// An upload line by its rule: the file name in a field of 12 (cut there), two blanks, the
/// stamp, two blanks, the caller name, CR LF.
std::string UploadLineText(std::string_view file, std::string_view stamp, std::string_view name);

/// What FENLIMAR.END holds after a run that saved session start `record`, number `number`.
std::string MarkerFile(std::string_view record, long long number);

/// A callers log as the board writes it, small enough to read: tests/fixtures/callers-sample.txt,
/// one record a line padded with blanks, an empty line for a record of NULs. 165 records:
/// sessions with downloads, messages, bulletins, aborted and missing files, closing records cut
/// at the record's end and continued in the record before; a caller who did not register, one
/// whose password failed and one whose first logon failed (session starts with no closing record
/// of their own); a caller logging on again at the same second of another day; two NUL records
/// at the end, as the board leaves them after a closed session. A run without a marker lists 34
/// uploads from it.
std::string SampleLog();

/// A longer callers log, made by tools/gen_callers_log with a fixed seed: hundreds
/// of sessions, callers who did not register, logon records that occur more than once (the
/// same second on other days). Written in the board's order: each prefix of it cut at a
/// record is the log as it stood at some moment.
std::string GrowingLog();

/// Writes a callers log to `path` with tools/gen_callers_log and `flags`; gives its content
/// ("" and a test failure when the generator fails).
std::string GenerateLog(const std::string& path, const std::string& flags);

// ---- Runs

struct RunResult {
  int status = -1;  ///< exit status, or 128 + the signal that ended the child
  std::string out;  ///< what went to standard output
  std::string err;  ///< what went to standard error (child runs only)
};

/// Runs the program in this process with `args`, `dir` its board's directory (the process's
/// own current directory and descriptor 1 are left alone), standard output captured in a
/// file. The pauses take no time (the test clock). The screen is drawn on `terminalFd` (-1:
/// nowhere, as without a terminal).
RunResult RunInProcess(const std::string& dir, const std::vector<std::string>& args, int terminalFd = -1);

// ---- A screen of the tests' own

/// A screen made as a run makes one, with standard streams of its own, for a test to draw on
/// and look at.
class TestScreen {
 public:
  /// A blank screen whose console prints as `lines` says, drawn on `terminal` (default:
  /// nowhere).
  explicit TestScreen(ConsoleLines lines = ConsoleLines::OnScreen, TerminalDevice terminal = {}) {
    Renew(lines, terminal);
  }
  /// Drops the screen and its streams for new ones, as the next run starts with; their
  /// standard output is written to `stdoutFd`.
  void Renew(ConsoleLines lines = ConsoleLines::OnScreen, TerminalDevice terminal = {}, int stdoutFd = 1);

  Screen& screen() { return *screen_; }
  StandardStreams& streams() { return *streams_; }

 private:
  std::unique_ptr<StandardStreams> streams_;
  std::unique_ptr<Screen> screen_;
};

/// The terminal a test's screen draws on: `fd`, not a terminal of the run's own (never
/// closed by the screen); `asStdout`: as if it were standard output's, where reports go.
TerminalDevice DrawnOn(int fd, bool asStdout = false);

/// The expected error report line for error `message`, without its address.
bool IsReportLine(std::string_view out, std::string_view message);

// ---- The run's screens, painted in this process for a picture to compare with

/// What the run shows behind its windows, on a new `screen`: the viewport cleared in white on
/// blue.
void PaintRunBackground(Screen& screen);

}  // namespace fenlimar::testing
