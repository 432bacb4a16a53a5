// Finding a keyword in one 64-byte record. The scan looks for its keywords in
// every record of the log, so this is the program's inner loop: it compares
// all 64 bytes at once against the keyword's first and last bytes and checks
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

// Bit i set where record[i] is `c`.
inline std::uint64_t ByteMask(const char* record, char c) {
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(c);
  auto part = [&](int chunk) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(record + 16 * chunk));
    const auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)));
    return static_cast<std::uint64_t>(bits) << (16 * chunk);
  };
  return part(0) | part(1) | part(2) | part(3);
#else
  std::uint64_t mask = 0;
  for (int i = 0; i < kRecordLength; ++i) mask |= static_cast<std::uint64_t>(record[i] == c) << i;
  return mask;
#endif
}

// Whether `keyword` (1 to 16 bytes) may stand in the record: some place holds its first
// byte with its last byte k - 1 further on. Most records fail this at once; it takes one
// mask of the whole record where ByteMask takes four. The last of the four steps is
// moved back so that no load passes the record's end.
inline bool MayHold(const char* record, std::string_view keyword) {
  const size_t last = keyword.size() - 1;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(keyword.front());
  const __m128i final = _mm_set1_epi8(keyword.back());
  auto step = [&](size_t at) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(record + at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(record + at + last));
    return _mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, final));
  };
  const __m128i any = _mm_or_si128(_mm_or_si128(step(0), step(16)), _mm_or_si128(step(32), step(48 - last)));
  return _mm_movemask_epi8(any) != 0;
#else
  for (size_t i = 0; i + last < kRecordLength; ++i)
    if (record[i] == keyword.front() && record[i + last] == keyword.back()) return true;
  return false;
#endif
}

}  // namespace record_search

/// Position (from 1) of the first `keyword` (1 to 64 bytes) in the 64-byte `record`, or 0:
/// what FindText gives for them.
inline int FindInRecord(std::string_view record, std::string_view keyword) {
  const size_t k = keyword.size();
  if (k <= 16 && !record_search::MayHold(record.data(), keyword)) return 0;
  // Places where the keyword could start: its last byte stands k - 1 further on.
  std::uint64_t starts = record_search::ByteMask(record.data(), keyword.front()) &
                         (record_search::ByteMask(record.data(), keyword.back()) >> (k - 1));
  while (starts != 0) {
    const int at = std::countr_zero(starts);
    if (record.substr(static_cast<size_t>(at), k) == keyword) return at + 1;
    starts &= starts - 1;
  }
  return 0;
}

}  // namespace fenlimar
