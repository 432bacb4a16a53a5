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
#if defined(__x86_64__) && defined(__GNUC__)
// GCC and clang declare every x86 intrinsic whatever the build's target, so
// the AVX2 path can be compiled into a build for plain x86-64 and chosen at run time.
#include <immintrin.h>
#define FENLIMAR_AVX2_SEARCH 1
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

#if defined(FENLIMAR_AVX2_SEARCH)
// StartCandidates in two 32-byte steps; the second is moved back so that no load
// passes the record's end. Only for a CPU that has AVX2.
__attribute__((target("avx2"))) inline std::uint64_t StartCandidatesAvx2(const char* record,
                                                                         std::string_view keyword) {
  const size_t last = keyword.size() - 1;
  const __m256i first = _mm256_set1_epi8(keyword.front());
  const __m256i final = _mm256_set1_epi8(keyword.back());
  auto step = [&](size_t at) __attribute__((target("avx2"))) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(record + at));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(record + at + last));
    return _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, final));
  };
  const __m256i s0 = step(0), s1 = step(32 - last);
  const __m256i any = _mm256_or_si256(s0, s1);
  if (_mm256_testz_si256(any, any)) return 0;
  auto bits = [](__m256i s) __attribute__((target("avx2"))) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(s)));
  };
  return bits(s0) | bits(s1) << (32 - last);
}
#endif

// The first of the candidate `starts` where the whole keyword stands, or 0.
inline int FirstMatch(std::string_view record, std::string_view keyword, std::uint64_t starts) {
  for (; starts != 0; starts &= starts - 1) {
    const auto at = static_cast<size_t>(std::countr_zero(starts));
    if (record.substr(at, keyword.size()) == keyword) return static_cast<int>(at) + 1;
  }
  return 0;
}

// Keywords the candidate masks cannot take, found the plain way.
inline int FindLong(std::string_view record, std::string_view keyword) {
  const size_t at = record.find(keyword);
  return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

}  // namespace record_search

/// Position (from 1) of the first `keyword` in the 64-byte `record`, or 0: what FindText
/// gives for them.
inline int FindInRecord(std::string_view record, std::string_view keyword) {
  const size_t k = keyword.size();
  if (k == 0 || k > record_search::kMaxKeyword) return record_search::FindLong(record, keyword);
  return record_search::FirstMatch(record, keyword, record_search::StartCandidates(record.data(), keyword));
}

#if defined(FENLIMAR_AVX2_SEARCH)
/// FindInRecord with 32-byte steps: only where HaveAvx2() is true.
__attribute__((target("avx2"))) inline int FindInRecordAvx2(std::string_view record, std::string_view keyword) {
  const size_t k = keyword.size();
  if (k == 0 || k > record_search::kMaxKeyword) return record_search::FindLong(record, keyword);
  return record_search::FirstMatch(record, keyword, record_search::StartCandidatesAvx2(record.data(), keyword));
}

/// Whether this CPU runs FindInRecordAvx2 (asked once).
inline bool HaveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}
#endif

}  // namespace fenlimar
