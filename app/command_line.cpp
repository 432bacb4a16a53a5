#include "app/command_line.h"

#include "runtime/file_names.h"
#include "screen/console.h"
#include "screen/file_probe.h"

namespace fenlimar {

std::optional<std::string> CallersLogPath(int argc, const char* const* argv) {
  bool found = false;
  std::string path;
  // The shell has split the command line: the first argument is the path,
  // blanks and all; any further ones are ignored. The path as typed wins when
  // it names a file; only then is its spelling matched ignoring case.
  if (argc >= 2 && argv[1][0] != '\0') {
    path = ResolvePath(argv[1]);
    found = FileExists(path);
  }
  if (found) return path;
  SetColours(15, 0);
  ClearViewport();
  PrintLine("Command Line Error - Callers File Not Found");
  PrintLine("Program Terminated");
  return std::nullopt;
}

}  // namespace fenlimar
