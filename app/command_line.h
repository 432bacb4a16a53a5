// The command line: the callers-log path, its first argument.
#pragma once

#include <optional>
#include <string>

namespace fenlimar {

struct Screen;

/// The path of an existing callers log named by the first argument (blanks and all; the
/// others are ignored), or nothing after the two-line failure has been shown on `screen`.
std::optional<std::string> CallersLogPath(Screen& screen, int argc, const char* const* argv);

/// For the operator, after CallersLogPath found none: the usage when no path was given, else
/// the path, why it names no log and where it was looked for, as a diagnostic's subject and text.
struct CommandLineTrouble {
  std::string subject;
  std::string text;
};
CommandLineTrouble WhyNoCallersLog(int argc, const char* const* argv);

}  // namespace fenlimar
