// The tuned scan held against the plain rule (scan/plain_scan.h) on the fuzzer's logs and
// markers, read as fuzz_scan reads them: byte 0 is the marker file's length (FFh: no marker
// file), the next bytes the marker file, the rest the log. The resume search must find the
// plain rule's resume point, and the whole run must add the plain rule's lines and save its
// marker, or report the record the plain rule stops at. A difference names the first line
// that differs. Markers that the run reports are another target's matter: such inputs are
// left alone.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/run.h"
#include "runtime/error_report.h"
#include "runtime/standard_output.h"
#include "scan/callers_log.h"
#include "scan/plain_scan.h"
#include "scan/resume_marker.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

int g_null = -1;    // /dev/null
int g_stderr = -1;  // the fuzzer's own standard error

using fuzz_support::Get;

// `bytes` with what is not printable ASCII as \xNN, for the report of a difference.
std::string Shown(std::string_view bytes) {
  std::string s;
  for (const unsigned char b : bytes) {
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      s += static_cast<char>(b);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      s += hex;
    }
  }
  return s;
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_plain: %s\n", what.c_str());
  std::abort();
}

// The line `n` (from 1) of `lines`, each ending CR LF; what is left after the last CR LF
// when there are fewer.
std::string_view LineOf(std::string_view lines, size_t n) {
  for (size_t i = 1; i < n; ++i) {
    const size_t end = lines.find("\r\n");
    if (end == std::string_view::npos) return {};
    lines.remove_prefix(end + 2);
  }
  return lines.substr(0, lines.find("\r\n"));
}

// Fails naming the first line where the tuned scan's list differs from the plain rule's.
void ExpectSameLines(std::string_view tuned, std::string_view plain) {
  if (tuned == plain) return;
  size_t line = 1;
  for (size_t i = 0; i < tuned.size() && i < plain.size() && tuned[i] == plain[i]; ++i)
    if (tuned[i] == '\n') ++line;
  Fail("upload line " + std::to_string(line) + " differs: the run gives \"" + Shown(LineOf(tuned, line)) +
       "\", the plain rule \"" + Shown(LineOf(plain, line)) + "\"");
}

const char* FoundName(fenlimar::ResumePoint::Found f) {
  using F = fenlimar::ResumePoint::Found;
  switch (f) {
    case F::NoMarker: return "no marker";
    case F::ByNumber: return "by number";
    case F::BySearch: return "by search";
    case F::Nowhere: return "nowhere";
  }
  return "?";
}

void ExpectSameResume(const fenlimar::ResumePoint& tuned, const fenlimar::ResumePoint& plain) {
  if (tuned.record == plain.record && tuned.atMarker == plain.atMarker && tuned.found == plain.found &&
      tuned.recordBytes == plain.recordBytes)
    return;
  Fail("the resume search gives record " + std::to_string(tuned.record) + " (" + FoundName(tuned.found) +
       "), the plain rule record " + std::to_string(plain.record) + " (" + FoundName(plain.found) + ")");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!fuzz_support::EnterScratchDirectory()) Fail("no scratch directory");
  if (!fuzz_support::SilenceStandardStreams(g_null, g_stderr)) Fail("no /dev/null");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using namespace fenlimar;
  if (size == 0) return 0;
  const auto [givenMarker, logBytes] = fuzz_support::LayOutBoard(data, size);

  ::dup2(g_null, 2);
  MarkerFile found;
  ResumePoint tuned;
  try {
    const Directory here(".");
    found = ReadMarkerBytes(here);
    ParseMarker(found);
    CallersLog log;
    log.Open(here, "CALLERS.LOG");
    ResumeSearch search(log, found.marker);
    while (search.Step()) {
    }
    tuned = search.Result();
  } catch (const RunError&) {
    ::dup2(g_stderr, 2);
    return 0;
  }
  ::dup2(g_stderr, 2);
  const ResumePoint plainResume = PlainResumePoint(logBytes, found.marker);
  ExpectSameResume(tuned, plainResume);

  const char* argv[] = {"fenlimar", "CALLERS.LOG", nullptr};
  ::dup2(g_null, 2);
  const int status = fenlimar::RunFenlimar(2, argv);
  ::dup2(g_stderr, 2);
  const PlainScanResult plain = PlainScan(logBytes, plainResume.record, plainResume.atMarker);
  const std::string list = Get("FENLIMAR.INF");
  const std::string marker = Get("FENLIMAR.END");
  if (plain.tooFarLeft != 0) {
    if (status != 1)
      Fail("the run ends with " + std::to_string(status) + ", the plain rule reports record " +
           std::to_string(plain.tooFarLeft));
    ExpectSameLines(list, "");
    if (marker != givenMarker) Fail("a reported run changed the marker");
    return 0;
  }
  if (status != 0) Fail("the run ends with " + std::to_string(status) + ", the plain rule finishes");
  ExpectSameLines(list, plain.lines);
  const std::string wantMarker = plain.result.lastClosedStart != 0
                                     ? MarkerText(plain.result.lastClosedStartRecord, plain.result.lastClosedStart)
                                     : std::string(givenMarker);
  if (marker != wantMarker)
    Fail("the saved marker is \"" + Shown(marker) + "\", the plain rule's \"" + Shown(wantMarker) + "\"");
  return 0;
}
