#include "scan/resume_marker.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "runtime/file_channel.h"
#include "runtime/file_names.h"
#include "runtime/number_text.h"
#include "runtime/signals.h"
#include "scan/callers_log.h"
#include "screen/direct_write.h"
#include "screen/file_probe.h"
#include "screen/popup.h"
#include "screen/terminal.h"

namespace fenlimar {
namespace {

constexpr int kMarkerChannel = 1;
constexpr std::string_view kMarkerFile = "FENLIMAR.END";
constexpr std::string_view kSkip = "SKIP";
constexpr int kSearchAttr = 0x5E;
// The counter's cells need only be right when a frame is drawn: they are
// written every so many records, and before each frame.
constexpr std::int64_t kCounterStride = 4096;

}  // namespace

Text ReadMarker(std::source_location where) {
  const std::string name = FindInCurrentDirectory(kMarkerFile);
  std::int16_t found = 0;
  FileExists(name + '\0', found);
  if (found == 0) return Text(kSkip);
  OpenChannel(kMarkerChannel, name, OpenMode::Input, where);
  Text marker = ReadTextLine(kMarkerChannel, where);
  CloseChannel(kMarkerChannel, where);
  return marker;
}

Text MarkerForm(std::string_view record) {
  // The line reader's rules over the bytes the line writer puts down: the
  // record, then CR LF.
  Text form;
  int previous = -1;
  auto take = [&](unsigned char b) {
    if (b == 0x1A) return false;
    if (b == 0x0D && previous != 0x0A) return false;
    previous = b;
    if (b != 0x00) form.push_back(static_cast<char>(b));
    return true;
  };
  for (unsigned char b : record)
    if (!take(b)) return form;
  if (take(0x0D)) take(0x0A);
  return form;
}

bool RecordMatchesMarker(std::string_view record, std::string_view marker) {
  if (marker.empty()) return false;
  // The form keeps the record's bytes in order until the first NUL, 1Ah or
  // CR, so where record and marker first differ, the form can only still
  // equal the marker if such a byte lies at or before that point.
  const size_t common = std::min(record.size(), marker.size());
  size_t d = 0;
  while (d < common && record[d] == marker[d]) ++d;
  const size_t upTo = std::min(d + 1, record.size());
  bool special = d == record.size();  // the whole record agrees: its line end decides
  for (size_t i = 0; i < upTo && !special; ++i) {
    const auto b = static_cast<unsigned char>(record[i]);
    special = b == 0x00 || b == 0x1A || b == 0x0D;
  }
  if (!special) return false;
  return MarkerForm(record) == marker;
}

void ShowSearchCounter(std::int64_t i) {
  char digits[24];
  const auto res = std::to_chars(digits, digits + sizeof digits, i);
  const auto len = static_cast<int>(res.ptr - digits);
  // Five columns, widened to the left for longer numbers: always ends in column 35.
  const int width = len > 5 ? len : 5;
  Text field = Blanks(width);
  Overlay(field, width - len + 1, std::string_view(digits, static_cast<size_t>(len)));
  WriteAt(13, 36 - width, field, kSearchAttr);
}

std::int64_t FindResumeRecord(const Text& marker, std::int64_t recordCount, float recordCountReal) {
  if (marker == kSkip) return 1;
  OpenPopup(10, 20, 5, 40, 0x5F, 1, 2, 0);
  WriteAt(11, 28, "Searching Callers File", kSearchAttr);
  WriteAt(13, 38, Concat({"Of ", NumberText(recordCountReal)}), kSearchAttr);
  std::int64_t shown = 0;
  for (std::int64_t i = 1; i <= recordCount; ++i) {
    if (i - shown >= kCounterStride || i == 1) {
      CheckInterrupt();
      ShowSearchCounter(i);
      shown = i;
      PresentIfDue();
    }
    if (RecordMatchesMarker(ReadRecord(i), marker)) {
      ShowSearchCounter(i);
      PresentFrame();
      return i;
    }
  }
  if (recordCount > 0) ShowSearchCounter(recordCount);
  PresentFrame();
  return 1;
}

void SaveMarker(std::string_view lastSessionStart, std::source_location where) {
  OpenChannel(kMarkerChannel, FindInCurrentDirectory(kMarkerFile), OpenMode::Replace, where);
  try {
    WriteTextLine(kMarkerChannel, lastSessionStart, where);
    CloseChannel(kMarkerChannel, where);
  } catch (...) {
    DiscardChannel(kMarkerChannel);  // the old marker stays
    throw;
  }
}

}  // namespace fenlimar
