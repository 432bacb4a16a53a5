// ReadTextLine over any file, the marker round trip, and the text operations
// with any arguments: each gives the result its rules say or error 5, nothing
// else.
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
#include "runtime/file_channel.h"
#include "runtime/number_text.h"
#include "runtime/text.h"
#include "scan/resume_marker.h"

namespace {

using fenlimar::RunError;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_text: %s\n", what);
  std::abort();
}

void Put(const char* name, std::string_view bytes) {
  std::ofstream(name, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

int Number(RunError e) { return e.code & 0xFF; }

// Every line of the file `bytes`, checked as it comes.
void ReadAllLines(std::string_view bytes) {
  Put("LINES.TXT", bytes);
  fenlimar::OpenChannel(1, "LINES.TXT", fenlimar::OpenMode::Input);
  size_t total = 0;
  try {
    for (;;) {
      const std::string line = fenlimar::ReadTextLine(1);
      total += line.size();
      if (total > bytes.size()) Fail("more text read than the file holds");
      for (size_t i = 0; i < line.size(); ++i) {
        const auto b = static_cast<unsigned char>(line[i]);
        if (b == 0x00 || b == 0x1A) Fail("a NUL or 1Ah in a line");
        if (b == 0x0D && (i == 0 || line[i - 1] != '\n')) Fail("a CR that should have ended the line");
      }
    }
  } catch (const RunError& e) {
    if (Number(e) != fenlimar::kInputPastEndOfFile && Number(e) != fenlimar::kOutOfStringSpace) Fail("ReadTextLine error");
  }
  fenlimar::CloseChannel(1);
}

// A record written as the marker and read back is its marker form, and that
// form finds the record again.
void MarkerRoundTrip(std::string_view record) {
  std::filesystem::remove("MARKER.TXT");
  fenlimar::OpenChannel(1, "MARKER.TXT", fenlimar::OpenMode::Replace);
  fenlimar::WriteTextLine(1, record);
  fenlimar::CloseChannel(1);
  fenlimar::OpenChannel(1, "MARKER.TXT", fenlimar::OpenMode::Input);
  std::string back;
  try {
    back = fenlimar::ReadTextLine(1);
  } catch (const RunError& e) {
    if (Number(e) != fenlimar::kInputPastEndOfFile) Fail("marker read error");
  }
  fenlimar::CloseChannel(1);
  const std::string form = fenlimar::MarkerForm(record);
  if (back != form) Fail("MarkerForm differs from the round trip");
  if (fenlimar::RecordMatchesMarker(record, form) != !form.empty()) Fail("a record does not find its own marker");
  if (!form.empty() && form != record && fenlimar::RecordMatchesMarker(record, record) != false)
    Fail("a record matches a text that is not its marker form");
}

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
    const std::string want = static_cast<size_t>(a) > text.size() ? "" : text.substr(static_cast<size_t>(a - 1), static_cast<size_t>(b));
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

  const std::string pattern = text.substr(text.size() / 2, static_cast<size_t>(b < 0 ? 1 : b % 5));
  int at = 0;
  if (Raises5([&] { at = fenlimar::FindText(a, text, pattern); }) != (a < 1)) Fail("FindText error");
  if (a >= 1) {
    int want = 0;
    if (!text.empty() && static_cast<size_t>(a) <= text.size()) {
      const size_t p = text.find(pattern, static_cast<size_t>(a - 1));
      want = p == std::string::npos ? 0 : static_cast<int>(p) + 1;
    }
    if (at != want) Fail("FindText result");
  }

  if (Raises5([&] { got = fenlimar::Blanks(b); }) != (b < 0 || b > fenlimar::kMaxTextLength)) Fail("Blanks error");
  if (Raises5([&] { got = fenlimar::CharText(a); }) != (a < 0 || a > 255)) Fail("CharText error");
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
  std::string dir = (std::filesystem::temp_directory_path() / "fenlimar-fuzz-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr || ::chdir(dir.c_str()) != 0) Fail("no scratch directory");
  static const std::string scratch = dir;
  std::atexit([] { std::filesystem::remove_all(scratch); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  ReadAllLines(input);
  MarkerRoundTrip(input.substr(0, 64));
  if (size >= 2) {
    // Two signed arguments around the edges, then the text.
    const int a = static_cast<int>(static_cast<std::int8_t>(data[0]));
    const int b = static_cast<int>(static_cast<std::int8_t>(data[1])) * 300;
    TextOperations(a, b, input.substr(2));
  }
  return 0;
}
