// Finding a keyword in one 64-byte record. The scan looks for its keywords in
// every record of the log, so this is the program's inner loop: it compares
// the whole record at once with the keyword's first and last bytes, and checks
// only the places where both stand.
#pragma once

#include <bit>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "scan/callers_log.h"

namespace fenlimar {
namespace record_search {

/// The longest keyword the candidate masks take.
constexpr size_t kMaxKeyword = 16;

// Bit i set where record[i] is the keyword's first byte and record[i + k - 1] its last:
// the places the keyword (1 to 16 bytes) can start. Four 16-byte steps cover every
// start; the last step is moved back so that no load passes the record's end.
inline std::uint64_t StartCandidates(const char* record, std::string_view keyword) {
  const size_t last = keyword.size() - 1;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(keyword.front());
  const __m128i final = _mm_set1_epi8(keyword.back());
  auto step = [&](size_t at) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(record + at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(record + at + last));
    return _mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, final));
  };
  const __m128i s0 = step(0), s1 = step(16), s2 = step(32), s3 = step(48 - last);
  // Most records hold no candidate: one test of all four steps settles them.
  if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(s0, s1), _mm_or_si128(s2, s3))) == 0) return 0;
  auto bits = [](__m128i s) { return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(s))); };
  return bits(s0) | bits(s1) << 16 | bits(s2) << 32 | bits(s3) << (48 - last);
#else
  std::uint64_t starts = 0;
  for (size_t i = 0; i + last < kRecordLength; ++i)
    if (record[i] == keyword.front() && record[i + last] == keyword.back()) starts |= std::uint64_t{1} << i;
  return starts;
#endif
}

}  // namespace record_search

/// Position (from 1) of the first `keyword` in the 64-byte `record`, or 0: what FindText
/// gives for them.
inline int FindInRecord(std::string_view record, std::string_view keyword) {
  const size_t k = keyword.size();
  if (k == 0 || k > record_search::kMaxKeyword) {
    const size_t at = record.find(keyword);
    return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
  }
  for (std::uint64_t starts = record_search::StartCandidates(record.data(), keyword); starts != 0;
       starts &= starts - 1) {
    const auto at = static_cast<size_t>(std::countr_zero(starts));
    if (record.substr(at, k) == keyword) return static_cast<int>(at) + 1;
  }
  return 0;
}

}  // namespace fenlimar
