#include "app/command_line.h"

#include "runtime/command_tail.h"
#include "runtime/file_names.h"
#include "screen/console.h"
#include "screen/file_probe.h"

namespace fenlimar {

std::optional<std::string> CallersLogPath(int argc, const char* const* argv) {
  const Text raw = RawCommandLine(argc, argv);
  const Text tail = CommandTail(raw);
  std::int16_t found = 0;
  std::string path;
  if (!tail.empty()) {
    const int blank = FindText(1, tail, " ");
    const Text word = blank == 0 ? tail : Substring(tail, 1, blank - 1);
    // The tail is raised to upper case; the file is the one spelled as typed when it
    // exists, else the one whose name matches ignoring case.
    const size_t lead = raw.find_first_not_of(' ');
    const std::string typed = raw.substr(lead == std::string::npos ? 0 : lead, word.size());
    path = ResolvePath(typed);
    if (path == typed && typed != word) path = ResolvePath(word);
    FileExists(path + '\0', found);
  }
  if (found != 0) return path;
  SetColours(15, 0);
  ClearViewport();
  PrintLine("Command Line Error - Callers File Not Found");
  PrintLine("Program Terminated");
  return std::nullopt;
}

}  // namespace fenlimar
