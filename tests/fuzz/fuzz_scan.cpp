// The whole run over a callers log and a marker taken from the fuzzer's
// input: byte 0 is the marker file's length (FFh: no marker file), the next
// bytes the marker file, the rest the log. The run may only end as the
// program ends: finished (0) or with its report (1), the upload list in whole
// lines (none after a report), the marker as it was or a record's line and its
// number, no temporary file left.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/run.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

int g_null = -1;    // /dev/null
int g_stderr = -1;  // the fuzzer's own standard error

using fuzz_support::Get;

// A saved marker: the record's line (at most 64 bytes), then the line with
// its number unless the record ends with LF.
bool IsMarker(std::string_view marker) {
  if (!marker.ends_with("\r\n")) return false;
  marker.remove_suffix(2);
  if (marker.size() <= 64) return true;
  const size_t cut = marker.rfind("\r\n");
  if (cut == std::string_view::npos || cut > 64 || cut + 2 == marker.size()) return false;
  return marker.substr(cut + 2).find_first_not_of("0123456789") == std::string_view::npos;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_scan: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // One scratch directory for the whole session; the run reads no terminal
  // and its output goes nowhere.
  if (!fuzz_support::EnterScratchDirectory()) Fail("no scratch directory");
  if (!fuzz_support::SilenceStandardStreams(g_null, g_stderr)) Fail("no /dev/null");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view givenMarker = fuzz_support::LayOutBoard(data, size).marker;

  const char* argv[] = {"fenlimar", "CALLERS.LOG", nullptr};
  // The program's lines for the operator go nowhere; the fuzzer's own come back after it.
  ::dup2(g_null, 2);
  const int status = fenlimar::RunFenlimar(2, argv);
  ::dup2(g_stderr, 2);
  if (status != 0 && status != 1) Fail("an end the program does not have");

  const std::string list = Get("FENLIMAR.INF");
  if (!list.empty() && !list.ends_with("\r\n")) Fail("a cut line at the end of the upload list");
  // A run that ends with its report gives the list back as it was: empty here.
  if (status == 1 && !list.empty()) Fail("a failed run left lines in the upload list");
  if (status == 0) {
    const std::string marker = Get("FENLIMAR.END");
    // A run that closes no new session leaves the marker as it was.
    if (marker != givenMarker && !IsMarker(marker)) Fail("the saved marker is not a record's line and its number");
  }
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    const std::string name = e.path().filename().string();
    if (name != "CALLERS.LOG" && name != "FENLIMAR.INF" && name != "FENLIMAR.END" && name != "FENLIMAR.JNL")
      Fail("a file left behind");
  }
  return 0;
}
