#include "scan/resume_marker.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/error_report.h"
#include "runtime/file.h"
#include "runtime/number_text.h"
#include "runtime/signals.h"
#include "runtime/text_lines.h"
#include "scan/callers_log.h"
#include "scan/simd.h"

namespace fenlimar {
namespace {

constexpr std::string_view kMarkerFile = "FENLIMAR.END";
constexpr std::string_view kSkip = "SKIP";
// The counter need only be right when a frame is drawn: it moves every so many
// records, and the run draws a frame only between the search's steps.
constexpr std::int64_t kCounterStride = 4096;

// The bytes that end or shorten a line as the line reader takes it.
bool BreaksLine(unsigned char b) { return b == 0x00 || b == 0x1A || b == 0x0D; }

// Where `a` and `b` first differ; their common length when they agree that far.
// Eight bytes at a time: the search compares the marker with every record.
inline size_t FirstDifference(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  size_t d = 0;
  for (; d + 8 <= n; d += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a.data() + d, 8);
    std::memcpy(&y, b.data() + d, 8);
    if (x != y) {
      const std::uint64_t bits = x ^ y;
      const int skip = std::endian::native == std::endian::little ? std::countr_zero(bits) : std::countl_zero(bits);
      return d + static_cast<size_t>(skip / 8);
    }
  }
  while (d < n && a[d] == b[d]) ++d;
  return d;
}

using Probe = ResumeSearch::Probe;

Probe ProbeFor(const Marker& m) {
  Probe p{m.text, m.form == Marker::Form::Exact};
  while (p.firstBreak < p.text.size() && !BreaksLine(static_cast<unsigned char>(p.text[p.firstBreak]))) ++p.firstBreak;
  p.quickReject = p.text.size() >= 8 && (p.exact || p.firstBreak >= 8);
  if (p.quickReject) std::memcpy(&p.head, p.text.data(), 8);
  return p;
}

// Whether `record` is the marker's. A line marker's record, read back as a line,
// keeps its bytes in order until the first NUL, 1Ah or CR, so where record and
// marker first differ, the form can only still equal the marker if such a byte
// lies at or before that point; only then is the form built.
inline bool ProbeMatches(const Probe& m, std::string_view record) {
  if (m.exact) return record == m.text;
  if (m.text.empty()) return false;
  const size_t d = FirstDifference(record, m.text);
  const bool mayMatch = d == record.size() || m.firstBreak < d || BreaksLine(static_cast<unsigned char>(record[d]));
  return mayMatch && MarkerForm(record) == m.text;
}

// The exact form's shape: the 64 record bytes, CR LF, the number in decimal (no
// sign, no leading zero), CR LF. Gives the bytes it takes, 0 when `bytes` does
// not begin so.
size_t ExactMarkerLength(std::string_view bytes, std::int64_t& number) {
  constexpr size_t kDigitsAt = kRecordLength + 2;
  if (bytes.size() < kDigitsAt + 3 || bytes.substr(kRecordLength, 2) != "\r\n") return 0;
  const size_t end = bytes.find("\r\n", kDigitsAt);
  if (end == std::string_view::npos || !ParseDecimal(bytes.substr(kDigitsAt, end - kDigitsAt), number) || number <= 0)
    return 0;
  return end + 2;
}

// All of the file's bytes: the commit compares them with what its journal says.
std::string ReadAllBytes(const Directory& board, const std::string& name, std::source_location where) {
  const File f = board.Open(name, OpenMode::Input, where);
  std::string bytes(static_cast<size_t>(FileSize(f, where)), '\0');
  bytes.resize(ReadFileAt(f, bytes.data(), bytes.size(), 0, where));
  return bytes;
}

}  // namespace

MarkerFile ReadMarkerBytes(const Directory& board, std::source_location where) {
  MarkerFile file;
  file.path = board.FindIgnoringCase(kMarkerFile);
  // Any entry counts as there: one the run may not read, or that is no file,
  // is an error before anything is listed, never "no marker".
  struct stat st {};
  if (!board.Stat(file.path, st) && errno == ENOENT) return file;
  file.exists = true;
  file.content = ReadAllBytes(board, file.path, where);
  return file;
}

void ParseMarker(MarkerFile& file, std::source_location where) {
  file.marker = Marker{};
  if (!file.exists) return;
  const std::string_view bytes = file.content;
  std::int64_t number = 0;
  if (const size_t length = ExactMarkerLength(bytes, number); length != 0 && length == bytes.size()) {
    file.marker = Marker{Marker::Form::Exact, Text(bytes.substr(0, kRecordLength)), number};
    return;
  }
  // Anything else (more after the number, an older installation's line): read by its first line.
  const TextLine line = FirstTextLine(bytes, file.path, where);
  if (line.text != kSkip) file.marker = Marker{Marker::Form::Line, line.text, 0};
}

std::string MarkerText(std::string_view record, std::int64_t number) {
  std::string text(record);
  text += "\r\n";
  text += std::to_string(number);
  text += "\r\n";
  return text;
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
  const Marker m{Marker::Form::Line, Text(marker), 0};
  return ProbeMatches(ProbeFor(m), record);
}

ResumeSearch::ResumeSearch(CallersLog& log, const Marker& marker) : log_(log) {
  if (marker.form == Marker::Form::None) {
    done_ = true;
    return;
  }
  searches_ = true;
  probe_ = ProbeFor(marker);
  // The numbered record, when it is still the marker's, needs no search.
  if (marker.form == Marker::Form::Exact && marker.record <= log.RecordCount()) {
    if (const std::string_view record = log.Record(marker.record); ProbeMatches(probe_, record)) {
      Found(marker.record, record, ResumePoint::Found::ByNumber);
      return;
    }
  }
  if (next_ <= log.RecordCount()) counter_ = next_;
}

bool ResumeSearch::Step() {
  if (done_) return false;
  CheckInterrupt();
  const std::int64_t count = log_.RecordCount();
  if (next_ > count) {
    if (count > 0) counter_ = count;
    result_ = ResumePoint{1, false, {}, ResumePoint::Found::Nowhere};
    done_ = true;
    return false;
  }
  // The records up to the next counter update.
  const std::int64_t n = std::min(kCounterStride, count - next_ + 1);
  const char* const bytes = log_.Records(next_, n);
  for (std::int64_t j = 0; j < n; ++j) {
    if (probe_.quickReject) {
      j += simd::SkipNonMatches(bytes + j * kRecordLength, n - j, probe_.head, !probe_.exact);
      if (j == n) break;
    }
    const std::string_view record(bytes + j * kRecordLength, kRecordLength);
    if (ProbeMatches(probe_, record)) {
      Found(next_ + j, record, ResumePoint::Found::BySearch);
      return false;
    }
  }
  next_ += n;
  if (next_ <= count) counter_ = next_;
  return true;
}

void ResumeSearch::Found(std::int64_t n, std::string_view record, ResumePoint::Found how) {
  counter_ = n;
  result_ = ResumePoint{n, true, Text(record), how};
  done_ = true;
}

void MarkerWriter::Prepare(const MarkerFile& file, std::source_location where) {
  path_ = file.path;
  replacement_.Prepare(board_, path_, where);
  used_ = false;
}

int MarkerWriter::Write(std::string_view content, bool durable, std::source_location where) {
  if (used_) replacement_.Prepare(board_, path_, where);
  used_ = true;
  return replacement_.Write(content, durable, where);
}

}  // namespace fenlimar
