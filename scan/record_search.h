// Finding a keyword in one 64-byte record. The scan looks for its keywords in
// every record of the log, so this is the program's inner loop: it compares
// the whole record at once with the keyword's first and last bytes, and checks
// only the places where both stand.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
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
// start; the last step is moved back so that no load passes the record's end. No
// branch on the record's bytes: most records of a session hold some keyword, so a
// test for "none" would be mispredicted often.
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
  auto bits = [](__m256i s) __attribute__((target("avx2"))) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(s)));
  };
  return bits(s0) | bits(s1) << (32 - last);
}
#endif

// The first of the candidate `starts` where the whole keyword stands, or 0. A
// candidate is where the keyword fits in the record, so no bound is checked.
inline int FirstMatch(std::string_view record, std::string_view keyword, std::uint64_t starts) {
  for (; starts != 0; starts &= starts - 1) {
    const auto at = static_cast<size_t>(std::countr_zero(starts));
    if (std::memcmp(record.data() + at, keyword.data(), keyword.size()) == 0) return static_cast<int>(at) + 1;
  }
  return 0;
}

// Keywords the candidate masks cannot take, found the plain way.
inline int FindLong(std::string_view record, std::string_view keyword) {
  const size_t at = record.find(keyword);
  return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

/// The most records one BlockMarks covers.
constexpr int kMarkedRecords = 64;

/// The keywords one BlockMarks covers.
constexpr int kMarkedKeywords = 2;

/// Keywords of 1 to 16 bytes each, marked together.
using MarkedKeywords = std::array<std::string_view, kMarkedKeywords>;

// Candidate starts of each keyword in each of a block of records.
struct BlockMarks {
  // Bit j set where record j of the block has a candidate of keyword k.
  std::uint64_t any[kMarkedKeywords];
  // Record j's candidate starts of keyword k, for FirstMatch.
  std::uint64_t starts[kMarkedKeywords][kMarkedRecords];
};

// Marks `count` (at most 64) records lying one after another at `records`.
// Every record costs the same: every keyword's candidates from the same loads,
// stored whether or not there are any, and no branch on what the record holds.
template <std::uint64_t (*candidates)(const char*, std::string_view)>
[[gnu::always_inline]] inline void MarkWith(const char* records, int count, const MarkedKeywords& keywords,
                                            BlockMarks& marks) {
  std::uint64_t any[kMarkedKeywords] = {};
  for (int j = 0; j < count; ++j) {
    const char* r = records + j * kRecordLength;
    for (int k = 0; k < kMarkedKeywords; ++k) {
      const std::uint64_t s = candidates(r, keywords[static_cast<size_t>(k)]);
      marks.starts[k][j] = s;
      any[k] |= std::uint64_t{s != 0} << j;
    }
  }
  for (int k = 0; k < kMarkedKeywords; ++k) marks.any[k] = any[k];
}

#if defined(FENLIMAR_AVX2_SEARCH)
// MarkWith in 64-byte steps: a record is one vector, loaded once, and each
// keyword's first and last bytes one compare each; the last byte's places,
// shifted back by the keyword's length, meet the first byte's where the keyword
// can start, and never where it would pass the record's end. A keyword whose
// second byte is its first (">> uploaded <<") takes one compare: its first
// byte's places where the next one is it too. Compares are what the marking
// waits for.
__attribute__((target("avx512bw"))) inline void MarkAvx512Steps(const char* records, int count,
                                                                const MarkedKeywords& keywords, BlockMarks& marks) {
  __m512i first[kMarkedKeywords], final[kMarkedKeywords];
  unsigned last[kMarkedKeywords];
  bool doubled[kMarkedKeywords];
  for (int k = 0; k < kMarkedKeywords; ++k) {
    const std::string_view kw = keywords[static_cast<size_t>(k)];
    last[k] = static_cast<unsigned>(kw.size() - 1);
    first[k] = _mm512_set1_epi8(kw.front());
    final[k] = _mm512_set1_epi8(kw.back());
    doubled[k] = kw.size() >= 2 && kw[1] == kw[0];
  }
  for (int j = 0; j < count; ++j) {
    const __m512i a = _mm512_loadu_si512(records + j * kRecordLength);
    for (int k = 0; k < kMarkedKeywords; ++k) {
      const std::uint64_t at = _mm512_cmpeq_epi8_mask(a, first[k]);
      // The places from which the keyword fits in the record.
      const std::uint64_t fits = ~std::uint64_t{0} >> last[k];
      const std::uint64_t then = doubled[k] ? at >> 1 : _mm512_cmpeq_epi8_mask(a, final[k]) >> last[k];
      marks.starts[k][j] = at & then & fits;
    }
  }
  // Which records have any: eight at a time. Entries past `count` are masked off.
  const std::uint64_t held = count == kMarkedRecords ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
  for (int k = 0; k < kMarkedKeywords; ++k) {
    std::uint64_t any = 0;
    for (int j = 0; j < count; j += 8) {
      const __m512i v = _mm512_loadu_si512(marks.starts[k] + j);
      any |= std::uint64_t{_mm512_test_epi64_mask(v, v)} << j;
    }
    marks.any[k] = any & held;
  }
}
#endif

}  // namespace record_search

/// Position (from 1) of the first `keyword` in the 64-byte `record`, or 0: what FindText
/// gives for them.
inline int FindInRecord(std::string_view record, std::string_view keyword) {
  const size_t k = keyword.size();
  if (k == 0 || k > record_search::kMaxKeyword) return record_search::FindLong(record, keyword);
  return record_search::FirstMatch(record, keyword, record_search::StartCandidates(record.data(), keyword));
}

/// Marks the `count` (1 to 64) records at `records` for the `keywords` (1 to 16 bytes each):
/// which records may hold each, and where, for FirstMatch to settle.
inline void MarkKeywords(const char* records, int count, const record_search::MarkedKeywords& keywords,
                         record_search::BlockMarks& marks) {
  record_search::MarkWith<record_search::StartCandidates>(records, count, keywords, marks);
}

#if defined(FENLIMAR_AVX2_SEARCH)
/// FindInRecord with 32-byte steps: only where HaveAvx2() is true.
__attribute__((target("avx2"))) inline int FindInRecordAvx2(std::string_view record, std::string_view keyword) {
  const size_t k = keyword.size();
  if (k == 0 || k > record_search::kMaxKeyword) return record_search::FindLong(record, keyword);
  return record_search::FirstMatch(record, keyword, record_search::StartCandidatesAvx2(record.data(), keyword));
}

/// MarkKeywords with 32-byte steps: only where HaveAvx2() is true.
__attribute__((target("avx2"))) inline void MarkKeywordsAvx2(const char* records, int count,
                                                             const record_search::MarkedKeywords& keywords,
                                                             record_search::BlockMarks& marks) {
  record_search::MarkWith<record_search::StartCandidatesAvx2>(records, count, keywords, marks);
}

/// Whether this CPU runs FindInRecordAvx2 and MarkKeywordsAvx2 (asked once).
inline bool HaveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}

/// MarkKeywords with 64-byte steps: only where HaveAvx512() is true.
__attribute__((target("avx512bw"))) inline void MarkKeywordsAvx512(const char* records, int count,
                                                                 const record_search::MarkedKeywords& keywords,
                                                                 record_search::BlockMarks& marks) {
  record_search::MarkAvx512Steps(records, count, keywords, marks);
}

/// Whether this CPU runs MarkKeywordsAvx512 (asked once).
inline bool HaveAvx512() {
  static const bool have = __builtin_cpu_supports("avx512bw");
  return have;
}
#endif

}  // namespace fenlimar
