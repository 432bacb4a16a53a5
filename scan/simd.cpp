#include "scan/simd.h"

#if defined(FENLIMAR_X86_FORMS)
#include <immintrin.h>
#endif

namespace fenlimar::simd {
namespace {

// ---- The marking

namespace mark_record {
// Bit p set where byte p of `record` is a keyword's first byte and byte p + 3 its fourth.
std::uint64_t Plain(const char* record, const MarkTable& table) {
  const auto* r = reinterpret_cast<const unsigned char*>(record);
  std::uint64_t m = 0;
  for (int p = 0; p + 3 < kRecordBytes; ++p) m |= std::uint64_t{table.fourthOf[r[p]] == r[p + 3]} << p;
  return m;
}

#if defined(FENLIMAR_X86_FORMS)
// Plain in 16-byte pieces, each keyword's first and fourth bytes compared.
std::uint64_t Sse2(const char* record, const MarkTable& table) {
  std::uint64_t m = 0;
  for (int i = 0; i < kRecordBytes; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(record + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(record + i + 3));
    __m128i c = _mm_setzero_si128();
    for (size_t k = 0; k < table.keywords; ++k)
      c = _mm_or_si128(c, _mm_and_si128(_mm_cmpeq_epi8(a, _mm_set1_epi8(static_cast<char>(table.first[k]))),
                                        _mm_cmpeq_epi8(b, _mm_set1_epi8(static_cast<char>(table.fourth[k])))));
    m |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(c))} << i;
  }
  return m & kMarkablePlaces;
}
#endif
}  // namespace mark_record

// A block of records marked one record at a time.
template <std::uint64_t (*mark)(const char*, const MarkTable&)>
std::uint64_t MarkEach(const char* records, int count, const MarkTable& table, std::uint64_t* marks) {
  std::uint64_t any = 0;
  for (int j = 0; j < count; ++j) {
    const std::uint64_t m = mark(records + j * kRecordBytes, table);
    marks[j] = m;
    any |= std::uint64_t{m != 0} << j;
  }
  return any;
}

#if defined(FENLIMAR_X86_FORMS)

// Which of the block's `count` records have a mark, from the marks already stored.
constexpr std::uint64_t Held(int count) {
  return count == kBlockRecords ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

// A record in two 32-byte halves. Each byte's partner, the fourth byte of the
// keyword its low four bits would begin, is looked up in one shuffle and
// compared with the byte three places on: one shuffle and one compare for all
// three keywords. The first byte itself is not compared; the scan's settling
// of every mark looks at it anyway.
__attribute__((target("avx2"))) std::uint64_t MarkAvx2(const char* records, int count, const MarkTable& table,
                                                       std::uint64_t* marks) {
  const __m256i partners =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table.fourthByLowBits)));
  // A half's marks go straight to their half of the record's word.
  auto half = [&](const char* at, std::uint32_t* to) __attribute__((target("avx2"))) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 3));
    const auto m =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(partners, a), b)));
    std::memcpy(to, &m, sizeof m);
  };
  static_assert(std::endian::native == std::endian::little);
  // Two records a step: the loop's own work is as much as a record's otherwise.
  auto record = [&](int j) __attribute__((target("avx2"))) {
    const char* r = records + j * kRecordBytes;
    auto* word = reinterpret_cast<std::uint32_t*>(marks + j);
    half(r, word);
    half(r + 32, word + 1);
  };
  int j = 0;
  for (; j + 2 <= count; j += 2) {
    record(j);
    record(j + 1);
  }
  if (j < count) record(j);
  // Which records have a mark, eight at a time; entries past `count` are masked off.
  std::uint64_t any = 0;
  for (j = 0; j < count; j += 8) {
    const __m256i zero = _mm256_setzero_si256();
    auto none = [&](int at) __attribute__((target("avx2"))) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(marks + at));
      return static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(v, zero))));
    };
    any |= std::uint64_t{~(none(j) | none(j + 4) << 4) & 0xFF} << j;
  }
  return any & Held(count);
}

// MarkAvx2 with a record in one 64-byte vector. (Comparing each keyword's first
// and fourth bytes instead, exactly, takes three mask operations a keyword, and
// they share two ports: two to three times the time on the bench's log.)
__attribute__((target("avx512bw"))) std::uint64_t MarkAvx512(const char* records, int count, const MarkTable& table,
                                                             std::uint64_t* marks) {
  // The zeroing form: the other starts from an undefined vector, which GCC warns of
  // as used uninitialized. Every lane is written either way.
  const __m512i partners =
      _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.fourthByLowBits)));
  for (int j = 0; j < count; ++j) {
    const char* r = records + j * kRecordBytes;
    const __m512i a = _mm512_loadu_si512(r);
    const __m512i b = _mm512_loadu_si512(r + 3);
    marks[j] = _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(partners, a), b);
  }
  std::uint64_t any = 0;
  for (int j = 0; j < count; j += 8) {
    const __m512i v = _mm512_loadu_si512(marks + j);
    any |= std::uint64_t{_mm512_test_epi64_mask(v, v)} << j;
  }
  return any & Held(count);
}

#endif

using MarkFunction = std::uint64_t (*)(const char*, int, const MarkTable&, std::uint64_t*);

MarkFunction MarkIn(Form form) {
  switch (form) {
#if defined(FENLIMAR_X86_FORMS)
    case Form::Sse2: return MarkEach<mark_record::Sse2>;
    case Form::Avx2: return MarkAvx2;
    case Form::Avx512: return MarkAvx512;
#endif
    default: return MarkEach<mark_record::Plain>;
  }
}

// ---- The resume search's skip

// Nonzero exactly when a byte of `x` is below 20h; only such a byte (NUL, 1Ah,
// CR) can change a line read back.
std::uint64_t BelowBlank(std::uint64_t x) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  const std::uint64_t v = x & 0xE0E0E0E0E0E0E0E0u;  // zero exactly for the bytes below 20h
  return (v - kOnes) & ~v & kHighs;
}

std::int64_t SkipPlain(const char* bytes, std::int64_t count, std::uint64_t head, bool lineForm) {
  for (std::int64_t i = 0; i < count; ++i) {
    std::uint64_t x;
    std::memcpy(&x, bytes + i * kRecordBytes, 8);
    if (x == head || (lineForm && BelowBlank(x) != 0)) return i;
  }
  return count;
}

#if defined(FENLIMAR_X86_FORMS)
// Four records a step, as the search meets one such record after another.
std::int64_t SkipSse2(const char* bytes, std::int64_t count, std::uint64_t head, bool lineForm) {
  const __m128i heads = _mm_set1_epi64x(static_cast<long long>(head));
  const __m128i highestControl = _mm_set1_epi8(lineForm ? 0x1F : 0);
  // The first eight bytes of the records at `p` and `p + 64` in one register.
  auto twoHeads = [](const char* p) {
    const __m128d lo = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    return _mm_castpd_si128(_mm_loadh_pd(lo, reinterpret_cast<const double*>(p + kRecordBytes)));
  };
  // All ones in the bytes below 20h (line form) and in each half that equals the marker's head.
  auto candidates = [&](__m128i v) {
    const __m128i below = lineForm ? _mm_cmpeq_epi8(_mm_min_epu8(v, highestControl), v) : _mm_setzero_si128();
    const __m128i halves = _mm_cmpeq_epi32(v, heads);
    const __m128i same = _mm_and_si128(halves, _mm_shuffle_epi32(halves, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_or_si128(below, same);
  };
  std::int64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const char* p = bytes + i * kRecordBytes;
    const __m128i any = _mm_or_si128(candidates(twoHeads(p)), candidates(twoHeads(p + 2 * kRecordBytes)));
    if (_mm_movemask_epi8(any) != 0) break;
  }
  return i + SkipPlain(bytes + i * kRecordBytes, count - i, head, lineForm);
}
#endif

}  // namespace

bool Runs(Form form) {
  switch (form) {
#if defined(FENLIMAR_X86_FORMS)
    case Form::Sse2:  // part of x86-64 itself
#endif
    case Form::Plain: return true;
#if defined(FENLIMAR_X86_FORMS)
    case Form::Avx2: {
      static const bool have = __builtin_cpu_supports("avx2");
      return have;
    }
    case Form::Avx512: {
      static const bool have = __builtin_cpu_supports("avx512bw");
      return have;
    }
#endif
    default: return false;
  }
}

Form Widest() {
  static const Form widest = [] {
    Form w = Form::Plain;
    for (const Form f : kForms)
      if (Runs(f)) w = f;
    return w;
  }();
  return widest;
}

std::uint64_t MarkBlock(const char* records, int count, const MarkTable& table, std::uint64_t* marks) {
  static const MarkFunction mark = MarkIn(Widest());
  return mark(records, count, table, marks);
}

std::uint64_t MarkBlockAs(Form form, const char* records, int count, const MarkTable& table, std::uint64_t* marks) {
  return MarkIn(form)(records, count, table, marks);
}

unsigned KeywordsAtAs(Form form, const char* at, const KeywordTable& t) {
#if defined(FENLIMAR_X86_FORMS)
  if (form != Form::Plain) return keywords_at::Sse2(at, t);
#endif
  (void)form;
  return keywords_at::Plain(at, t);
}

std::uint64_t PlacesOfAs(Form form, const char* record, char byte) {
#if defined(FENLIMAR_X86_FORMS)
  if (form != Form::Plain) return byte_places::Sse2(record, byte);
#endif
  (void)form;
  return byte_places::Plain(record, byte);
}

Planes PlanesOfAs(Form form, const RecordBytes& r) {
#if defined(FENLIMAR_X86_FORMS)
  if (form != Form::Plain) return planes::Sse2(r);
#endif
  (void)form;
  return planes::Plain(r);
}

void PutNameFieldAs(Form form, char* at, const char* name, size_t shown) {
#if defined(FENLIMAR_X86_FORMS)
  if (form != Form::Plain) return name_field::PutSse2(at, name, shown);
#endif
  (void)form;
  name_field::PutPlain(at, name, shown);
}

std::int64_t SkipNonMatches(const char* bytes, std::int64_t count, std::uint64_t head, bool lineForm) {
#if defined(FENLIMAR_X86_FORMS)
  return SkipSse2(bytes, count, head, lineForm);
#else
  return SkipPlain(bytes, count, head, lineForm);
#endif
}

std::int64_t SkipNonMatchesAs(Form form, const char* bytes, std::int64_t count, std::uint64_t head, bool lineForm) {
#if defined(FENLIMAR_X86_FORMS)
  if (form != Form::Plain) return SkipSse2(bytes, count, head, lineForm);
#endif
  (void)form;
  return SkipPlain(bytes, count, head, lineForm);
}

}  // namespace fenlimar::simd
