// Standard input, output and error as the run sees them: whether each is a
// terminal and whether standard error is the journal (taken once, when the
// run makes its StandardStreams), buffered writes to standard output, and the
// diagnostics held for a terminal until the screen is handed back. The run makes one after OpenStandardDescriptors and
// hands it to what writes there; the next run makes its own.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/write_all.h"

namespace fenlimar {

/// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null, so that no file the run
/// opens takes the place of a standard stream. False when that cannot be done.
bool OpenStandardDescriptors();

/// Opens standard output or error (`fd` 1 or 2) again, for writing, non-blocking, so that a
/// wait for it comes back for a signal while the shell's own descriptor keeps its flags.
/// Gives the new descriptor, or -1.
int ReopenNonBlocking(int fd);

/// How much a diagnostic matters, as its syslog priority: the journal files it by that.
enum class Severity : int {
  Error = 3,    ///< the run ends on it, or would (a dry run's own failure)
  Warning = 4,  ///< the run goes on, or went on, past it (a recovered commit, stray uploads)
  Info = 6,     ///< what went as it should (a dry run's summary)
};

/// The run's standard streams.
class StandardStreams {
 public:
  /// Takes note of whether standard input, output and error are terminals, and whether
  /// standard error is the journal.
  StandardStreams();
  StandardStreams(const StandardStreams&) = delete;
  StandardStreams& operator=(const StandardStreams&) = delete;

  bool StdinIsTerminal() const { return stdinIsTerminal_; }
  bool StdoutIsTerminal() const { return stdoutIsTerminal_; }

  /// Writes "fenlimar: SUBJECT: TEXT" (no subject: "fenlimar: TEXT") and a new line to
  /// standard error, going on through signals and ignoring a failure: at once where standard
  /// error is no terminal (cron mail, the journal, a file); at a terminal, where the run's
  /// screen may stand, held until FlushDiagnostics. Where standard error is the journal, the
  /// line is "<P>SUBJECT: TEXT", P the severity's priority: the journal names the program.
  void WriteDiagnostic(Severity severity, std::string_view subject, std::string_view text);

  /// Writes the diagnostics held for a terminal: at every end, once the screen is handed back.
  void FlushDiagnostics();

  /// Adds `line` and CR LF to standard output's buffer, writing it out when full. A failed
  /// write raises.
  void WriteStdoutLine(std::string_view line);

  /// Writes out standard output's buffer, then `bytes` straight from where they are. A failed
  /// write raises.
  void WriteStdoutNow(std::string_view bytes);

  /// Writes out standard output's buffer. A failed write raises.
  void FlushStdout();

  /// Writes `bytes` straight to standard output, as WriteStdoutNow does after the buffer: for
  /// another thread (the write-back helper's), while the buffer is empty and nothing else is
  /// written there. A failed write raises.
  void WriteStdoutShare(std::string_view bytes) const { WriteOutOrRaise(bytes); }

  /// Writes `bytes` straight to standard output after what is buffered, going on through
  /// signals (the writes of a run that is ending); gives whether all of it went out.
  bool WriteStdoutUnchecked(std::string_view bytes);

  /// For standard output at a terminal: from now on each byte written there that is not
  /// itself a printable ASCII character or a line's end (LF, CR LF) goes as its text in
  /// `glyphs` (the terminal writer's table), so that no byte of the log acts on the terminal.
  /// `glyphs` must stay valid.
  void ShowBytesAsGlyphs(const std::array<std::string_view, 256>& glyphs) { glyphs_ = &glyphs; }

 private:
  /// The one way bytes go to standard output: through the glyphs where they are set.
  int WriteOut(std::string_view bytes, OnSignal onSignal) const;
  /// WriteOut where an ending signal ends the run; a failed write raises.
  void WriteOutOrRaise(std::string_view bytes) const;

  /// Adds `bytes` to standard output's buffer, writing it out when full. A failed write raises.
  void WriteStdout(std::string_view bytes);

  bool stdinIsTerminal_;
  bool stdoutIsTerminal_;
  bool stderrIsTerminal_;
  bool stderrIsJournal_;
  // Made at the first write that is buffered, so that a failure to make it is the run's
  // own error; its bytes are not cleared, as untouched pages cost nothing.
  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;
  size_t fill_ = 0;
  std::string heldDiagnostics_;  // for a terminal, until the screen is handed back
  const std::array<std::string_view, 256>* glyphs_ = nullptr;
};

}  // namespace fenlimar
