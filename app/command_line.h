// The command line: the callers-log path from the command tail.
#pragma once

#include <optional>
#include <string>

namespace fenlimar {

/// The path of an existing callers log named by the first word of the command tail, or
/// nothing after the two-line failure has been shown.
std::optional<std::string> CallersLogPath(int argc, const char* const* argv);

}  // namespace fenlimar
