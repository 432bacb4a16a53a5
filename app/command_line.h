// The command line: its options, wherever they stand, and the callers-log path, the first
// word that is no option.
#pragma once

#include <optional>
#include <string>

namespace fenlimar {

class Directory;
struct Screen;

/// What the command line asks for. Options may stand before or after the path: `-n` or
/// `--dry-run`, `-h` or `--help`, `--version`; short ones may be run together (`-nh`).
/// After `--` every word is a word, and a lone `-` is one too (a file of that name). A word
/// that looks like an option and is none is refused: nothing else is done.
struct CommandLine {
  bool dryRun = false;
  bool help = false;
  bool version = false;
  std::string badOption;               ///< the first option not known, as it is named to the operator; empty: none
  std::optional<std::string> operand;  ///< the first word that is no option; the others are ignored
};

/// Reads the arguments after the program's name.
CommandLine ParseCommandLine(int argc, const char* const* argv);

/// The path of an existing callers log named by `operand` (blanks and all; a relative one in
/// `base`), or nothing after the two-line failure has been shown on `screen`.
std::optional<std::string> CallersLogPath(Screen& screen, const Directory& base,
                                          const std::optional<std::string>& operand);

/// For the operator, after CallersLogPath found none: the usage when no path was given, else
/// the path, why it names no log and where it was looked for, as a diagnostic's subject and text.
struct CommandLineTrouble {
  std::string subject;
  std::string text;
};
CommandLineTrouble WhyNoCallersLog(const Directory& base, const std::optional<std::string>& operand);

/// The one usage line, for a command line that names no log or names an unknown option.
std::string UsageLine();

}  // namespace fenlimar
