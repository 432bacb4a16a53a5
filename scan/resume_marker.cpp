#include "scan/resume_marker.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <charconv>
#include <cstring>
#include <string>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// The marker's new content is made ready before the scan, while channel 1 holds the log.
constexpr int kMarkerSaveChannel = 3;
constexpr std::string_view kMarkerFile = "FENLIMAR.END";
constexpr std::string_view kSkip = "SKIP";
constexpr int kSearchAttr = 0x5E;
// The counter's cells need only be right when a frame is drawn: they are
// written every so many records (or sooner, where the window ends), and a
// frame is drawn only right after them.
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

// The marker made ready for comparing with every record of the log.
struct MarkerProbe {
  explicit MarkerProbe(std::string_view m) : text(m) {
    while (firstBreak < text.size() && !BreaksLine(static_cast<unsigned char>(text[firstBreak]))) ++firstBreak;
    quickReject = text.size() >= 8 && firstBreak >= 8;
    if (quickReject) std::memcpy(&head, text.data(), 8);
  }
  std::string_view text;
  size_t firstBreak = 0;     // position of the marker's first NUL, 1Ah or CR; its length when none
  bool quickReject = false;  // the marker's first eight bytes are all kept by a line read back
  std::uint64_t head = 0;    // those eight bytes
};

// Nonzero exactly when a byte of `x` is below 20h; only such a byte (NUL, 1Ah,
// CR) can change a line read back.
inline std::uint64_t BelowBlank(std::uint64_t x) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  const std::uint64_t v = x & 0xE0E0E0E0E0E0E0E0u;  // zero exactly for the bytes below 20h
  return (v - kOnes) & ~v & kHighs;
}

// The first of `count` records at `bytes` that may be the marker, `count` when none:
// a record whose first eight bytes differ from the marker's `head` and are all
// 20h or above cannot be it. Four records a step, as the search meets one such
// record after another.
inline std::int64_t SkipNonMatches(const char* bytes, std::int64_t count, std::uint64_t head) {
  std::int64_t i = 0;
#if defined(__SSE2__)
  const __m128i heads = _mm_set1_epi64x(static_cast<long long>(head));
  const __m128i highestControl = _mm_set1_epi8(0x1F);
  // The first eight bytes of the records at `p` and `p + 64` in one register.
  auto twoHeads = [](const char* p) {
    const __m128d lo = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    return _mm_castpd_si128(_mm_loadh_pd(lo, reinterpret_cast<const double*>(p + kRecordLength)));
  };
  // All ones in the bytes below 20h and in each half that equals the marker's head.
  auto candidates = [&](__m128i v) {
    const __m128i below = _mm_cmpeq_epi8(_mm_min_epu8(v, highestControl), v);
    const __m128i halves = _mm_cmpeq_epi32(v, heads);
    const __m128i same = _mm_and_si128(halves, _mm_shuffle_epi32(halves, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_or_si128(below, same);
  };
  for (; i + 4 <= count; i += 4) {
    const char* p = bytes + i * kRecordLength;
    const __m128i any = _mm_or_si128(candidates(twoHeads(p)), candidates(twoHeads(p + 2 * kRecordLength)));
    if (_mm_movemask_epi8(any) != 0) break;
  }
#endif
  for (; i < count; ++i) {
    std::uint64_t x;
    std::memcpy(&x, bytes + i * kRecordLength, 8);
    if (x == head || BelowBlank(x) != 0) return i;
  }
  return count;
}

// Whether `record` is the one saved as the marker. Its marker form keeps the record's
// bytes in order until the first NUL, 1Ah or CR, so where record and marker first differ,
// the form can only still equal the marker if such a byte lies at or before that point;
// before it the record's bytes are the marker's. Only then is the form built.
bool FormIsMarker(std::string_view record, std::string_view marker) { return MarkerForm(record) == marker; }

inline bool ProbeMatches(const MarkerProbe& m, std::string_view record) {
  if (m.text.empty()) return false;
  const size_t d = FirstDifference(record, m.text);
  const bool mayMatch =
      d == record.size() || m.firstBreak < d || BreaksLine(static_cast<unsigned char>(record[d]));
  return mayMatch && FormIsMarker(record, m.text);
}

}  // namespace

Marker ReadMarker(std::source_location where) {
  const std::string name = FindInCurrentDirectory(kMarkerFile);
  std::int16_t found = 0;
  FileExists(name + '\0', found);
  if (found == 0) return Marker{Text(kSkip), 0};
  OpenChannel(kMarkerChannel, name, OpenMode::Input, where);
  Marker marker;
  marker.text = ReadTextLine(kMarkerChannel, where);
  // The record's number, where a run of ours wrote one: digits alone on the second line.
  if (!ChannelAtEnd(kMarkerChannel, where)) {
    const Text line = ReadTextLine(kMarkerChannel, where);
    std::int64_t n = 0;
    const auto [end, err] = std::from_chars(line.data(), line.data() + line.size(), n);
    if (err == std::errc{} && end == line.data() + line.size() && n > 0 && line[0] != '+') marker.record = n;
  }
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
  return ProbeMatches(MarkerProbe(marker), record);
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

ResumePoint FindResumeRecord(const Marker& marker, std::int64_t recordCount, float recordCountReal) {
  if (marker.text == kSkip) return {};
  OpenPopup(10, 20, 5, 40, 0x5F, 1, 2, 0);
  WriteAt(11, 28, "Searching Callers File", kSearchAttr);
  WriteAt(13, 38, Concat({"Of ", NumberText(recordCountReal)}), kSearchAttr);
  const MarkerProbe probe(marker.text);
  // The numbered record, when it is still the marker's, needs no search.
  if (marker.record >= 1 && marker.record <= recordCount && ProbeMatches(probe, ReadRecord(marker.record))) {
    ShowSearchCounter(marker.record);
    PresentFrame();
    return {marker.record, true};
  }
  for (std::int64_t i = 1; i <= recordCount;) {
    CheckInterrupt();
    ShowSearchCounter(i);
    PresentIfDue();
    // The records up to the next counter update, as far as the window holds them.
    const RecordRun run = ReadRun(i, std::min(i + kCounterStride - 1, recordCount));
    for (std::int64_t j = 0; j < run.count; ++j) {
      if (probe.quickReject) {
        j += SkipNonMatches(run.bytes + j * kRecordLength, run.count - j, probe.head);
        if (j == run.count) break;
      }
      if (ProbeMatches(probe, run.Record(j))) {
        ShowSearchCounter(i + j);
        PresentFrame();
        return {i + j, true};
      }
    }
    i += run.count;
  }
  if (recordCount > 0) ShowSearchCounter(recordCount);
  PresentFrame();
  return {};
}

void PrepareMarker(std::source_location where) {
  OpenChannel(kMarkerSaveChannel, FindInCurrentDirectory(kMarkerFile), OpenMode::Replace, where);
}

void SaveMarker(std::string_view sessionStart, std::int64_t record, std::source_location where) {
  WriteTextLine(kMarkerSaveChannel, sessionStart, where);
  // After a record that ends with LF the line reader takes the CR LF for data
  // and would run on into a number line: that marker is found by search alone.
  if (sessionStart.empty() || sessionStart.back() != '\n')
    WriteTextLine(kMarkerSaveChannel, std::to_string(record), where);
  CloseChannel(kMarkerSaveChannel, where);
}

}  // namespace fenlimar
