// The command line: the callers-log path, its first argument.
#pragma once

#include <optional>
#include <string>

namespace fenlimar {

/// The path of an existing callers log named by the first argument (blanks and all; the
/// others are ignored), or nothing after the two-line failure has been shown.
std::optional<std::string> CallersLogPath(int argc, const char* const* argv);

}  // namespace fenlimar
