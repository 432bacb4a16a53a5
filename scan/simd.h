// The scan's tuned kernels, each beside its plain form: the marking of a block
// of records, the keywords that stand at a place, the places of a byte in one
// record, the bits of a block's notes gathered, the name field of an upload
// line, and the resume search's skip over records that cannot be the marker's.
// The plain form of each says what it computes; the others compute the same on
// the CPUs that run them (the marking: as much or more, see MarkBlock). A build
// with FENLIMAR_SIMD off (FENLIMAR_PLAIN_ONLY) has the plain forms alone.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>

#if !defined(FENLIMAR_PLAIN_ONLY) && defined(__x86_64__) && defined(__GNUC__) && defined(__SSE2__)
// GCC and clang declare every x86 intrinsic whatever the build's target, so the
// AVX2 and AVX-512 forms are compiled into a build for plain x86-64 and chosen
// at run time; SSE2 is in every x86-64.
#define FENLIMAR_X86_FORMS 1
#include <emmintrin.h>
#endif

namespace fenlimar::simd {

/// The forms a kernel takes, plainest first. A kernel that has no form of some
/// kind runs its next plainer one there.
enum class Form { Plain, Sse2, Avx2, Avx512 };
inline constexpr Form kForms[] = {Form::Plain, Form::Sse2, Form::Avx2, Form::Avx512};

/// Whether this build has `form` and this CPU runs it (asked once).
bool Runs(Form form);

/// The widest form that runs here.
Form Widest();

// ---- The marking

/// Bytes in one record, and the most records one marking takes.
constexpr int kRecordBytes = 64;
constexpr int kBlockRecords = 64;

/// The most keywords one marking looks for.
constexpr size_t kMarkedKeywords = 3;

/// What the marking compares, made from its keywords (one to three, of four bytes or more
/// each, their first bytes below 80h and differing in the low four bits: the vector forms
/// look a byte's partner up by them) once.
struct MarkTable {
  /// By a byte: the fourth byte of the keyword it begins, or -1.
  std::int16_t fourthOf[256];
  /// By a byte's low four bits: the fourth byte of the keyword whose first byte has
  /// them, FFh for none (the vector forms).
  unsigned char fourthByLowBits[16];
  /// Each keyword's first and fourth bytes (the SSE2 form).
  size_t keywords;
  unsigned char first[kMarkedKeywords];
  unsigned char fourth[kMarkedKeywords];
};

constexpr MarkTable MarkTableFor(std::initializer_list<std::string_view> keywords) {
  MarkTable t{};
  for (std::int16_t& f : t.fourthOf) f = -1;
  for (unsigned char& f : t.fourthByLowBits) f = 0xFF;
  // Not a constant expression, so a keyword set that breaks the rules does not compile.
  if (keywords.size() == 0 || keywords.size() > kMarkedKeywords) throw "one to three keywords";
  for (const std::string_view keyword : keywords) {
    if (keyword.size() < 4) throw "keywords the marking cannot take";
    const auto first = static_cast<unsigned char>(keyword[0]);
    const auto fourth = static_cast<unsigned char>(keyword[3]);
    if (first >= 0x80 || t.fourthByLowBits[first & 0x0F] != 0xFF) throw "keywords the marking cannot take";
    t.fourthOf[first] = fourth;
    t.fourthByLowBits[first & 0x0F] = fourth;
    t.first[t.keywords] = first;
    t.fourth[t.keywords] = fourth;
    ++t.keywords;
  }
  return t;
}

/// The places of one record that a mark may have: a keyword's fourth byte lies in the record.
constexpr std::uint64_t kMarkablePlaces = ~std::uint64_t{0} >> 3;

/// Marks `count` (1 to 64) records lying one after another at `records`, each readable 3
/// bytes past its end: bit p of marks[j] is set where a keyword may start at byte p of record
/// j. The plain and SSE2 forms mark exactly the places where byte p is a keyword's first byte
/// and byte p + 3 its fourth (so none past place 60); the others mark those and may mark more
/// (a byte whose low four bits are a first byte's, 80h and above where byte p + 3 is 00h, any
/// byte whose low four bits begin no keyword where byte p + 3 is FFh, and places 61 to 63,
/// whose fourth byte lies past the record), which the scan settles as it
/// settles every mark. Gives the records that have a mark, bit j for record j.
std::uint64_t MarkBlock(const char* records, int count, const MarkTable& table, std::uint64_t* marks);

/// MarkBlock in `form` (tests): only where Runs(form).
std::uint64_t MarkBlockAs(Form form, const char* records, int count, const MarkTable& table, std::uint64_t* marks);

// ---- The keywords that stand at a place

/// Up to three keywords of 1 to 16 bytes each, made ready for KeywordsAt once.
struct KeywordTable {
  size_t keywords;
  /// Each keyword's bytes, 00h past its end; FFh where it has none (the SSE2 form);
  /// and the bits of the bytes it has.
  alignas(16) unsigned char bytes[kMarkedKeywords][16];
  alignas(16) unsigned char past[kMarkedKeywords][16];
  unsigned keep[kMarkedKeywords];
};

constexpr KeywordTable KeywordTableFor(std::initializer_list<std::string_view> keywords) {
  KeywordTable t{};
  if (keywords.size() == 0 || keywords.size() > kMarkedKeywords) throw "one to three keywords";
  for (const std::string_view keyword : keywords) {
    if (keyword.empty() || keyword.size() > 16) throw "a keyword of 1 to 16 bytes";
    const size_t k = t.keywords++;
    for (size_t i = 0; i < keyword.size(); ++i) t.bytes[k][i] = static_cast<unsigned char>(keyword[i]);
    for (size_t i = keyword.size(); i < 16; ++i) t.past[k][i] = 0xFF;
    t.keep[k] = (1u << keyword.size()) - 1;
  }
  return t;
}

namespace keywords_at {
inline unsigned Plain(const char* at, const KeywordTable& t) {
  unsigned stand = 0;
  for (size_t k = 0; k < t.keywords; ++k) {
    bool same = true;
    for (int i = 0; i < 16; ++i)
      if ((t.keep[k] >> i & 1) != 0 && static_cast<unsigned char>(at[i]) != t.bytes[k][i]) same = false;
    stand |= unsigned{same} << k;
  }
  return stand;
}

#if defined(FENLIMAR_X86_FORMS)
// A keyword stands where each of the 16 bytes is its byte or past its end: the
// byte mask is then FFFFh, and one more carries into bit 16.
inline unsigned Sse2(const char* at, const KeywordTable& t) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  unsigned stand = 0;
  for (size_t k = 0; k < t.keywords; ++k) {
    const __m128i same =
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_load_si128(reinterpret_cast<const __m128i*>(t.bytes[k]))),
                     _mm_load_si128(reinterpret_cast<const __m128i*>(t.past[k])));
    stand |= ((static_cast<unsigned>(_mm_movemask_epi8(same)) + 1) >> 16) << k;
  }
  return stand;
}
#endif
}  // namespace keywords_at

/// Bit k set where keyword k of `t` stands at `at`, which has 16 bytes that can be read (the
/// caller knows whether it fits there). Inline; with the table a constant, no branch.
inline unsigned KeywordsAt(const char* at, const KeywordTable& t) {
#if defined(FENLIMAR_X86_FORMS)
  return keywords_at::Sse2(at, t);
#else
  return keywords_at::Plain(at, t);
#endif
}

/// KeywordsAt in `form` (tests): only where Runs(form).
unsigned KeywordsAtAs(Form form, const char* at, const KeywordTable& t);

namespace byte_places {
inline std::uint64_t Plain(const char* record, char byte) {
  std::uint64_t m = 0;
  for (int p = 0; p < kRecordBytes; ++p) m |= std::uint64_t{record[p] == byte} << p;
  return m;
}

#if defined(FENLIMAR_X86_FORMS)
inline std::uint64_t Sse2(const char* record, char byte) {
  const __m128i b = _mm_set1_epi8(byte);
  std::uint64_t m = 0;
  for (int i = 0; i < kRecordBytes; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(record + i));
    m |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)))} << i;
  }
  return m;
}
#endif
}  // namespace byte_places

/// Bit p set where byte p of the 64-byte `record` is `byte`: the places a keyword that begins
/// with it may stand at, in one record looked at alone. Inline.
inline std::uint64_t PlacesOf(const char* record, char byte) {
#if defined(FENLIMAR_X86_FORMS)
  return byte_places::Sse2(record, byte);
#else
  return byte_places::Plain(record, byte);
#endif
}

/// PlacesOf in `form` (tests): only where Runs(form).
std::uint64_t PlacesOfAs(Form form, const char* record, char byte);

// ---- The bits of a block's bytes, gathered

/// What the scan notes of each record of a block, a byte a record: 64 bytes, 16-aligned.
struct alignas(16) RecordBytes {
  std::uint8_t bytes[kBlockRecords];
};

/// The three lowest bits of the 64 bytes, each gathered: bit j of word k is bit k of byte j.
struct Planes {
  std::uint64_t bit[3];
};

namespace planes {
inline Planes Plain(const RecordBytes& r) {
  Planes planes{};
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < kBlockRecords; ++j) planes.bit[k] |= std::uint64_t{(r.bytes[j] >> k & 1u) != 0} << j;
  return planes;
}

#if defined(FENLIMAR_X86_FORMS)
// Bit k of each byte moved to its top, where the byte mask is taken from.
template <int k>
std::uint64_t PlaneSse2(const __m128i (&v)[4]) {
  std::uint64_t m = 0;
  for (int i = 0; i < 4; ++i)
    m |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi16(v[i], 7 - k)))} << (16 * i);
  return m;
}

inline Planes Sse2(const RecordBytes& r) {
  const __m128i v[4] = {_mm_load_si128(reinterpret_cast<const __m128i*>(r.bytes)),
                        _mm_load_si128(reinterpret_cast<const __m128i*>(r.bytes + 16)),
                        _mm_load_si128(reinterpret_cast<const __m128i*>(r.bytes + 32)),
                        _mm_load_si128(reinterpret_cast<const __m128i*>(r.bytes + 48))};
  return {{PlaneSse2<0>(v), PlaneSse2<1>(v), PlaneSse2<2>(v)}};
}
#endif
}  // namespace planes

/// The bit planes of `r`: a block's notes as record sets, with no branch and no
/// shift by a record's number while they are noted. Inline.
inline Planes PlanesOf(const RecordBytes& r) {
#if defined(FENLIMAR_X86_FORMS)
  return planes::Sse2(r);
#else
  return planes::Plain(r);
#endif
}

/// PlanesOf in `form` (tests): only where Runs(form).
Planes PlanesOfAs(Form form, const RecordBytes& r);

// ---- The name field of an upload line

/// The field a file name is shown in, and the bytes PutNameField writes.
constexpr size_t kNameField = 12;
constexpr size_t kNameFieldStore = 16;

namespace name_field {
#if defined(FENLIMAR_X86_FORMS)
// Byte i of mask n is FFh for i < n: the field's bytes a name of n (0 to 12) shows.
struct alignas(16) Keep {
  unsigned char bytes[16];
};
inline constexpr auto kKeep = [] {
  std::array<Keep, kNameField + 1> masks{};
  for (size_t n = 0; n <= kNameField; ++n)
    for (size_t i = 0; i < n; ++i) masks[n].bytes[i] = 0xFF;
  return masks;
}();

inline void PutSse2(char* at, const char* name, size_t shown) {
  const __m128i keep = _mm_load_si128(reinterpret_cast<const __m128i*>(kKeep[shown].bytes));
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(name));
  const __m128i field = _mm_or_si128(_mm_and_si128(keep, bytes), _mm_andnot_si128(keep, _mm_set1_epi8(' ')));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), field);
}
#endif

// The bits of a word's first n (0 to 8) bytes as it was loaded from memory, by n.
inline constexpr auto kFirstBytes = [] {
  std::array<std::uint64_t, 9> bits{};
  for (unsigned n = 1; n <= 8; ++n) {
    constexpr std::uint64_t kAll = ~std::uint64_t{0};
    if constexpr (std::endian::native == std::endian::little)
      bits[n] = kAll >> (64 - 8 * n);
    else
      bits[n] = kAll << (64 - 8 * n);
  }
  return bits;
}();

inline void PutPlain(char* at, const char* name, size_t shown) {
  constexpr std::uint64_t kBlanks = 0x2020202020202020;
  std::uint64_t word[2];
  std::memcpy(word, name, sizeof word);
  const size_t inFirst = shown < 8 ? shown : 8;
  const std::uint64_t keep0 = kFirstBytes[inFirst];
  const std::uint64_t keep1 = kFirstBytes[shown - inFirst];
  word[0] = (word[0] & keep0) | (kBlanks & ~keep0);
  word[1] = (word[1] & keep1) | (kBlanks & ~keep1);
  std::memcpy(at, word, sizeof word);
}
}  // namespace name_field

/// Writes 16 bytes at `at`: the first `shown` (0 to 12) bytes of `name`, blanks after them.
/// 16 bytes of `name` are read. By table, not by branch: the lengths of names differ from
/// line to line, and a branch on them was mispredicted for most lines.
inline void PutNameField(char* at, const char* name, size_t shown) {
#if defined(FENLIMAR_X86_FORMS)
  name_field::PutSse2(at, name, shown);
#else
  name_field::PutPlain(at, name, shown);
#endif
}

/// PutNameField in `form` (tests): only where Runs(form).
void PutNameFieldAs(Form form, char* at, const char* name, size_t shown);

// ---- The resume search's skip

/// The first of `count` records at `bytes` that may be the marker, `count` when none: a
/// record whose first eight bytes differ from the marker's `head` cannot be it, unless
/// (`lineForm`) one of them is below 20h and may change what the record reads back as.
std::int64_t SkipNonMatches(const char* bytes, std::int64_t count, std::uint64_t head, bool lineForm);

/// SkipNonMatches in `form` (tests): only where Runs(form).
std::int64_t SkipNonMatchesAs(Form form, const char* bytes, std::int64_t count, std::uint64_t head, bool lineForm);

}  // namespace fenlimar::simd
