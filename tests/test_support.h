// Helpers shared by the tests: scratch directories, callers logs built from
// record texts, and runs of the program in-process or as a child.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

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

/// One 64-byte record: `text` padded with blanks (cut at 64).
std::string Record(std::string_view text);

/// What FENLIMAR.END holds after a run that saved session start `record`, number `number`.
std::string MarkerFile(std::string_view record, long long number);

/// Records one after another.
std::string Records(std::initializer_list<std::string_view> texts);

/// The whole content of a file ("" when it cannot be read).
std::string ReadFile(const std::string& path);

/// Writes `content` to `path`, replacing it.
void WriteFile(const std::string& path, std::string_view content);

bool FileExistsAt(const std::string& path);

struct RunResult {
  int status = -1;     ///< exit status, or 128 + the signal that ended the child
  std::string out;     ///< what went to standard output
  std::string err;     ///< what went to standard error (the child runs of the fault tests)
};

/// Runs the program in this process with `args` in directory `dir`, standard output captured
/// in a file. The pauses take no time (the test clock). The screen is drawn on `terminalFd`
/// (-1: nowhere, as without a terminal).
RunResult RunInProcess(const std::string& dir, const std::vector<std::string>& args, int terminalFd = -1);

/// Runs build/fenlimar as a child in a new session (no controlling terminal), in `dir`,
/// standard input from `stdinPath`, standard output captured.
RunResult RunBinary(const std::string& dir, const std::vector<std::string>& args,
                    const std::string& stdinPath = "/dev/null");

/// The path of a file shipped with the project sources.
std::string SourcePath(std::string_view relative);

/// The expected error report line for error `message`, without its address.
bool IsReportLine(std::string_view out, std::string_view message);

}  // namespace fenlimar::testing
