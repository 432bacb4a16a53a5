// The line reader over any bytes, the marker round trip, the journal read from
// any bytes, and the text operations with any arguments: each gives the
// result its rules say or error 5, nothing else.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "runtime/error_report.h"
#include "runtime/number_text.h"
#include "runtime/text.h"
#include "runtime/text_lines.h"
#include "scan/list_commit.h"
#include "scan/resume_marker.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using fenlimar::RunError;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_text: %s\n", what);
  // libFuzzer takes the abort as a crash and keeps the input that led to it, so every broken rule
  // ends here instead of returning a status.
  std::abort();
}

// Only the low byte of the code is compared with the error constants; higher bits are ignored.
int Number(RunError e) { return e.code & 0xFF; }

// Every line of `bytes`, checked as it comes.
void ReadAllLines(std::string_view bytes) {
  const size_t size = bytes.size();
  size_t total = 0;
  try {
    for (;;) {
      const fenlimar::TextLine line = fenlimar::FirstTextLine(bytes, "LINES.TXT");
      if (line.end == 0 || line.end > bytes.size()) Fail("a line that takes no byte, or more than there are");
      total += line.text.size();
      if (total > size) Fail("more text read than the file holds");
      for (size_t i = 0; i < line.text.size(); ++i) {
        const auto b = static_cast<unsigned char>(line.text[i]);
        if (b == 0x00 || b == 0x1A) Fail("a NUL or 1Ah in a line");
        if (b == 0x0D && (i == 0 || line.text[i - 1] != '\n')) Fail("a CR that should have ended the line");
      }
      bytes.remove_prefix(line.end);
    }
  } catch (const RunError& e) {
    if (Number(e) != fenlimar::kInputPastEndOfFile && Number(e) != fenlimar::kOutOfStringSpace)
      Fail("line reader error");
  }
}

// A record written as a text line (an older installation's marker) and read back is its
// marker form, and that form finds the record again.
void MarkerRoundTrip(std::string_view record) {
  // Stays empty when the reader finds no line, as with a record that starts with 1Ah; MarkerForm
  // must then be empty too.
  std::string back;
  try {
    back = fenlimar::FirstTextLine(std::string(record) + "\r\n", "MARKER.TXT").text;
  } catch (const RunError& e) {
    if (Number(e) != fenlimar::kInputPastEndOfFile) Fail("marker read error");
  }
  const std::string form = fenlimar::MarkerForm(record);
  if (back != form) Fail("MarkerForm differs from the round trip");
  // An empty form must match no record, not even the one it came from.
  if (fenlimar::RecordMatchesMarker(record, form) != !form.empty()) Fail("a record does not find its own marker");
  if (!form.empty() && form != record && fenlimar::RecordMatchesMarker(record, record) != false)
    Fail("a record matches a text that is not its marker form");
}

// Any bytes as a board's journal: read without a fault, and taken for a state only when a
// whole copy of one is there (a copy is 4,608 bytes).
void JournalOfAnyBytes(std::string_view bytes) {
  {
    std::ofstream out("FENLIMAR.JNL", std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  fenlimar::MarkerFile found;
  const fenlimar::SettlePlan plan = fenlimar::PlanSettle(fenlimar::Directory("."), found);
  if (bytes.size() < 4608 && (plan.undoesOwn || plan.writesMarker || plan.undoesOthers != 0))
    Fail("a state read from fewer bytes than a copy of one");
}

// True for error 5, false when f returns normally; any other RunError fails the run at once.
template <typename F>
bool Raises5(F f) {
  try {
    f();
  } catch (const RunError& e) {
    if (Number(e) != fenlimar::kIllegalFunctionCall) Fail("an error other than 5");
    return true;
  }
  return false;
}

void TextOperations(int a, int b, std::string_view t) {
  const std::string text(t);
  std::string got;
  if (Raises5([&] { got = fenlimar::Substring(text, a, b); }) != (a < 1 || b < 0)) Fail("Substring error");
  if (a >= 1 && b >= 0) {
    const std::string want =
        static_cast<size_t>(a) > text.size() ? "" : text.substr(static_cast<size_t>(a - 1), static_cast<size_t>(b));
    if (got != want) Fail("Substring result");
  }
  if (Raises5([&] { got = fenlimar::Substring(text, a); }) != (a < 1)) Fail("Substring tail error");

  std::string target = text;
  const std::string source = text.substr(0, static_cast<size_t>(b < 0 ? 0 : b) % (text.size() + 1));
  const bool badOverlay = a < 1 || static_cast<size_t>(a) > text.size();
  if (Raises5([&] { fenlimar::Overlay(target, a, source); }) != badOverlay) Fail("Overlay error");
  if (!badOverlay) {
    std::string want = text;
    want.replace(static_cast<size_t>(a - 1), std::min(source.size(), text.size() - static_cast<size_t>(a - 1)),
                 source.substr(0, text.size() - static_cast<size_t>(a - 1)));
    if (target != want) Fail("Overlay result");
  }

  if (Raises5([&] { got = fenlimar::Blanks(b); }) != (b < 0 || b > fenlimar::kMaxTextLength)) Fail("Blanks error");
  if (Raises5([&] { got = fenlimar::Concat({text, text, text}); }) != (text.size() * 3 > 32767)) Fail("Concat error");

  float f = 0;
  std::memcpy(&f, t.data(), std::min(sizeof f, t.size()));
  try {
    if (fenlimar::NumberText(f).empty()) Fail("an empty number text");
  } catch (const RunError& e) {
    if (Number(e) != fenlimar::kOverflow && Number(e) != fenlimar::kIllegalFunctionCall) Fail("NumberText error");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!fuzz_support::EnterScratchDirectory()) Fail("no scratch directory");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  ReadAllLines(input);
  MarkerRoundTrip(input.substr(0, 64));
  JournalOfAnyBytes(input);
  if (size >= 2) {
    // Two signed arguments around the edges, then the text.
    const int a = static_cast<int>(static_cast<std::int8_t>(data[0]));
    const int b = static_cast<int>(static_cast<std::int8_t>(data[1])) * 300;
    TextOperations(a, b, input.substr(2));
  }
  return 0;
}
