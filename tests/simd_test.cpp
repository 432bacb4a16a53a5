// The scan's kernels: every form that this build has and this CPU runs gives on
// the same inputs what the kernel's rule says, the plain form among them. Inputs
// at random and at the edges: every keyword at every column, marks whose fourth
// byte lies past the record, records of NULs, 1Ah, CR and high bytes.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "scan/simd.h"

namespace fenlimar::testing {
namespace {

using simd::Form;

const char* NameOf(Form f) {
  switch (f) {
    case Form::Plain: return "plain";
    case Form::Sse2: return "SSE2";
    case Form::Avx2: return "AVX2";
    case Form::Avx512: return "AVX-512";
  }
  return "?";
}

std::vector<Form> FormsThatRun() {
  std::vector<Form> forms;
  for (const Form f : simd::kForms)
    if (simd::Runs(f)) forms.push_back(f);
  return forms;
}

TEST(SimdForms, ThePlainFormAlwaysRunsAndTheWidestIsOneThatRuns) {
  EXPECT_TRUE(simd::Runs(Form::Plain));
  EXPECT_TRUE(simd::Runs(simd::Widest()));
#if defined(FENLIMAR_PLAIN_ONLY)
  EXPECT_EQ(FormsThatRun(), std::vector<Form>{Form::Plain});
#elif defined(__x86_64__)
  EXPECT_TRUE(simd::Runs(Form::Sse2));
#endif
}

// ---- The marking

struct KeywordSet {
  const char* name;
  std::vector<std::string_view> keywords;
  simd::MarkTable table;
};

// The scan's two sets, all three together, and others that reach the edges of the
// rules: first bytes of low four bits 0 and Fh, a fourth byte of 00h or FFh, a
// keyword of four bytes exactly.
const KeywordSet kSets[] = {
    {"scan", {"on at", ">> uploaded <<"}, simd::MarkTableFor({"on at", ">> uploaded <<"})},
    {"starts", {"from"}, simd::MarkTableFor({"from"})},
    {"three", {"from", "on at", ">> uploaded <<"}, simd::MarkTableFor({"from", "on at", ">> uploaded <<"})},
    {"edges",
     {std::string_view("\x10"
                       "ab\0",
                       4),
      "?xy\xff", "abcdefghijklmnopqrstuvwxyz"},
     simd::MarkTableFor({std::string_view("\x10"
                                          "ab\0",
                                          4),
                         "?xy\xff", "abcdefghijklmnopqrstuvwxyz"})},
};

// The plain form's rule: place p marked where byte p is a keyword's first byte and
// byte p + 3 (in the record) its fourth.
std::uint64_t RuleMarks(const char* record, const KeywordSet& set) {
  std::uint64_t m = 0;
  for (int p = 0; p + 3 < simd::kRecordBytes; ++p)
    for (const std::string_view kw : set.keywords)
      if (record[p] == kw[0] && record[p + 3] == kw[3]) m |= std::uint64_t{1} << p;
  return m;
}

// What the vector forms may mark beyond the rule: a byte whose low four bits are a
// keyword's first byte's, with that keyword's fourth byte three places on; a byte of
// 80h or more with 00h there; any of places 61 to 63.
bool VectorFormMayMark(const char* record, int p, const simd::MarkTable& t) {
  if (p > 60) return true;
  const auto a = static_cast<unsigned char>(record[p]);
  const auto b = static_cast<unsigned char>(record[p + 3]);
  return a >= 0x80 ? b == 0 : b == t.fourthByLowBits[a & 0x0F];
}

// Checks `form`'s marks of `count` records at `records` against the rule.
void ExpectMarksOf(Form form, const char* records, int count, const KeywordSet& set, const std::string& what) {
  std::uint64_t marks[simd::kBlockRecords];
  std::memset(marks, 0xA5, sizeof marks);  // what a form leaves untouched is not read
  const std::uint64_t any = simd::MarkBlockAs(form, records, count, set.table, marks);
  for (int j = 0; j < count; ++j) {
    const char* r = records + j * simd::kRecordBytes;
    const std::uint64_t rule = RuleMarks(r, set);
    EXPECT_EQ((any >> j) & 1, std::uint64_t{marks[j] != 0}) << NameOf(form) << ", " << what << ", record " << j;
    if (form <= Form::Sse2) {
      ASSERT_EQ(marks[j], rule) << NameOf(form) << ", " << set.name << ", " << what << ", record " << j;
      continue;
    }
    ASSERT_EQ(marks[j] & rule, rule) << NameOf(form) << ", " << set.name << ": a keyword's place not marked, " << what;
    for (std::uint64_t extra = marks[j] & ~rule; extra != 0; extra &= extra - 1)
      ASSERT_TRUE(VectorFormMayMark(r, std::countr_zero(extra), set.table))
          << NameOf(form) << ", " << set.name << ": place " << std::countr_zero(extra) << " marked, " << what;
  }
  if (count < simd::kBlockRecords) {
    EXPECT_EQ(any >> count, 0u) << NameOf(form) << ": a mark past the block";
  }
}

// Records one after another with room after the last, as the log's window has.
struct Block {
  std::string bytes;
  const char* Records() const { return bytes.data(); }
  static Block Of(const std::string& records) { return {records + std::string(64, '\0')}; }
};

TEST(MarkBlock, EveryKeywordAtEveryColumnAndCutByTheRecordsEnd) {
  for (const KeywordSet& set : kSets) {
    for (const std::string_view kw : set.keywords) {
      std::string records;
      // At every place, over blanks, and over each byte that lies near a keyword's
      // in the vector forms' lookup; the last places leave only part of it.
      for (const char fill :
           {' ', '\0', '\x1a', '\r', '\xff', static_cast<char>(kw[0] ^ 0x80), static_cast<char>(kw[0] ^ 0x10)}) {
        for (int p = 0; p < simd::kRecordBytes; ++p) {
          std::string r(simd::kRecordBytes, fill);
          r.replace(static_cast<size_t>(p), std::min(kw.size(), r.size() - p), kw.substr(0, r.size() - p));
          records += r.substr(0, simd::kRecordBytes);
        }
      }
      // The fourth byte of a mark at places 61 to 63 is the next record's first.
      std::string next(simd::kRecordBytes, ' ');
      next.replace(0, kw.size() > 3 ? 3 : kw.size(), kw.substr(kw.size() >= 4 ? 3 : 0, 3));
      std::string last(simd::kRecordBytes, ' ');
      last.replace(61, 3, kw.substr(0, 3));
      records += last + next;
      const Block block = Block::Of(records);
      const int total = static_cast<int>(records.size()) / simd::kRecordBytes;
      for (const Form form : FormsThatRun())
        for (int at = 0; at < total; at += simd::kBlockRecords)
          ExpectMarksOf(form, block.Records() + at * simd::kRecordBytes, std::min(simd::kBlockRecords, total - at), set,
                        "keyword " + std::string(kw) + " from record " + std::to_string(at));
    }
  }
}

TEST(MarkBlock, RandomRecordsOfKeywordBytesControlBytesAndHighBytes) {
  std::mt19937 rng(17);
  const std::string alphabet = std::string(
                                   "fromn at>upld<e ?xy\x10"
                                   "ab",
                                   22) +
                               std::string("\0\x1a\r\n\x80\xfe\xff\x7f", 8);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> place(0, simd::kRecordBytes - 1);
  std::string records;
  for (int i = 0; i < 64 * 200; ++i) {
    std::string r(simd::kRecordBytes, ' ');
    for (char& c : r) c = alphabet[pick(rng)];
    // Now and then a keyword, whole or cut by the record's end.
    if (i % 3 == 0) {
      const KeywordSet& set = kSets[static_cast<size_t>(i) % std::size(kSets)];
      const std::string_view kw = set.keywords[static_cast<size_t>(i / 3) % set.keywords.size()];
      const int p = place(rng);
      r.replace(static_cast<size_t>(p), std::min(kw.size(), r.size() - p), kw.substr(0, r.size() - p));
      r.resize(simd::kRecordBytes);
    }
    if (i % 97 == 0) r.assign(simd::kRecordBytes, i % 2 ? '\0' : '\xff');
    records += r;
  }
  const Block block = Block::Of(records);
  for (const KeywordSet& set : kSets)
    for (const Form form : FormsThatRun())
      for (int b = 0; b < 200; ++b)  // blocks of every length, at every offset
        ExpectMarksOf(form, block.Records() + b * simd::kBlockRecords * simd::kRecordBytes, 1 + b % simd::kBlockRecords,
                      set, "block " + std::to_string(b));
}

// ---- The keywords that stand at a place

TEST(KeywordsAt, EveryFormSeesEachKeywordWholeAndNoneCutOrOneByteOff) {
  // The scan's pair, and keywords of one byte and of sixteen, with NUL and FFh in them.
  const struct {
    std::vector<std::string_view> keywords;
    simd::KeywordTable table;
  } sets[] = {
      {{"on at", ">> uploaded <<"}, simd::KeywordTableFor({"on at", ">> uploaded <<"})},
      {{"x", std::string_view("\0\xff", 2), "0123456789abcdef"},
       simd::KeywordTableFor({"x", std::string_view("\0\xff", 2), "0123456789abcdef"})},
  };
  std::mt19937 rng(31);
  const std::string alphabet = std::string("on at>upld<e x0123456789abcdef", 29) + std::string("\0\x1a\r\x80\xff", 5);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> change(0, 15);
  for (const auto& set : sets) {
    for (int trial = 0; trial < 4000; ++trial) {
      std::string at(16, ' ');
      for (char& c : at) c = alphabet[pick(rng)];
      // A keyword now and then, whole, cut short, or with one of its bytes changed.
      const std::string_view kw = set.keywords[static_cast<size_t>(trial) % set.keywords.size()];
      switch (trial % 4) {
        case 0: at.replace(0, kw.size(), kw); break;
        case 1: at.replace(0, kw.size() - 1, kw.substr(0, kw.size() - 1)); break;
        case 2:
          at.replace(0, kw.size(), kw);
          at[static_cast<size_t>(change(rng)) % kw.size()] ^= static_cast<char>(1 << (trial % 8));
          break;
        default: break;
      }
      at.resize(16);
      unsigned rule = 0;
      for (size_t k = 0; k < set.keywords.size(); ++k)
        rule |= unsigned{std::string_view(at).substr(0, set.keywords[k].size()) == set.keywords[k]} << k;
      for (const Form form : FormsThatRun())
        ASSERT_EQ(simd::KeywordsAtAs(form, at.data(), set.table), rule) << NameOf(form) << ", trial " << trial;
    }
  }
}

// ---- The bits of a block's bytes, gathered

TEST(PlanesOf, EveryFormGathersEachOfTheThreeLowBits) {
  std::mt19937 rng(37);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int trial = 0; trial < 500; ++trial) {
    simd::RecordBytes r;
    for (std::uint8_t& b : r.bytes) b = static_cast<std::uint8_t>(trial % 5 == 0 ? byte(rng) & 7 : byte(rng));
    if (trial == 1) std::memset(r.bytes, 0xFF, sizeof r.bytes);
    if (trial == 2) std::memset(r.bytes, 0, sizeof r.bytes);
    for (const Form form : FormsThatRun()) {
      const simd::Planes planes = simd::PlanesOfAs(form, r);
      for (int k = 0; k < 3; ++k)
        for (int j = 0; j < simd::kBlockRecords; ++j)
          ASSERT_EQ(planes.bit[k] >> j & 1, std::uint64_t{(r.bytes[j] >> k & 1u) != 0})
              << NameOf(form) << ", trial " << trial << ", bit " << k << ", byte " << j;
    }
  }
}

// ---- The places of one byte in a record looked at alone

TEST(PlacesOf, EveryFormFindsEachPlaceOfTheByte) {
  std::mt19937 rng(29);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int trial = 0; trial < 2000; ++trial) {
    std::string record(simd::kRecordBytes + 64, '\0');
    const char sought = trial % 5 == 0 ? '\0' : trial % 5 == 1 ? '\xff' : static_cast<char>(byte(rng));
    for (int p = 0; p < simd::kRecordBytes; ++p)
      record[static_cast<size_t>(p)] = byte(rng) < 40 ? sought : static_cast<char>(byte(rng));
    for (size_t p = simd::kRecordBytes; p < record.size(); ++p) record[p] = sought;  // past the record: no matter
    std::uint64_t rule = 0;
    for (int p = 0; p < simd::kRecordBytes; ++p) rule |= std::uint64_t{record[static_cast<size_t>(p)] == sought} << p;
    for (const Form form : FormsThatRun())
      ASSERT_EQ(simd::PlacesOfAs(form, record.data(), sought), rule) << NameOf(form) << ", trial " << trial;
  }
}

// ---- The name field

TEST(PutNameField, EveryLengthShownOverBlanksInEveryForm) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int trial = 0; trial < 200; ++trial) {
    char name[16];
    for (char& c : name) c = static_cast<char>(byte(rng));
    for (size_t shown = 0; shown <= simd::kNameField; ++shown) {
      std::string rule(name, shown);
      rule.resize(simd::kNameFieldStore, ' ');
      for (const Form form : FormsThatRun()) {
        char out[simd::kNameFieldStore + 1];
        out[simd::kNameFieldStore] = '#';
        simd::PutNameFieldAs(form, out, name, shown);
        EXPECT_EQ(std::string(out, simd::kNameFieldStore), rule) << NameOf(form) << ", " << shown << " shown";
        EXPECT_EQ(out[simd::kNameFieldStore], '#') << NameOf(form) << ": a byte past the piece";
      }
    }
  }
}

// ---- The resume search's skip

// The rule: the first record whose first eight bytes are `head`, or (line form) hold a byte below 20h.
std::int64_t RuleSkip(const std::string& records, std::int64_t count, std::uint64_t head, bool lineForm) {
  char h[8];
  std::memcpy(h, &head, 8);
  for (std::int64_t i = 0; i < count; ++i) {
    const char* r = records.data() + i * simd::kRecordBytes;
    if (std::memcmp(r, h, 8) == 0) return i;
    if (lineForm)
      for (int k = 0; k < 8; ++k)
        if (static_cast<unsigned char>(r[k]) < 0x20) return i;
  }
  return count;
}

TEST(SkipNonMatches, EveryFormStopsWhereTheRuleDoes) {
  std::mt19937 rng(23);
  const std::string head = "     TAR";
  std::uint64_t h;
  std::memcpy(&h, head.data(), 8);
  std::uniform_int_distribution<int> kind(0, 40);
  for (int trial = 0; trial < 3000; ++trial) {
    const std::int64_t count = trial % 23;  // every place in the four-record steps and past them
    std::string records;
    for (std::int64_t i = 0; i < count; ++i) {
      std::string r = "     BBSLIST.TXT Downloaded at  3:14 PM";
      r.resize(simd::kRecordBytes, ' ');
      switch (kind(rng)) {
        case 0: r.replace(0, 8, head); break;                     // the marker's head
        case 1: r[static_cast<size_t>(trial % 8)] = '\r'; break;  // a control byte among the first eight
        case 2: r[static_cast<size_t>(trial % 8)] = '\0'; break;
        case 3: r[static_cast<size_t>(trial % 8)] = '\x1f'; break;
        case 4:
          r[static_cast<size_t>(trial % 8)] = ' ';
          r.replace(0, 7, head.substr(0, 7));
          break;                                                    // one byte off
        case 5: r[8] = '\r'; break;                                 // past the first eight: no matter
        case 6: r[static_cast<size_t>(trial % 8)] = '\xa0'; break;  // high, not below 20h
        default: break;
      }
      records += r;
    }
    records += std::string(simd::kRecordBytes, ' ');
    for (const bool lineForm : {false, true})
      for (const Form form : FormsThatRun())
        ASSERT_EQ(simd::SkipNonMatchesAs(form, records.data(), count, h, lineForm),
                  RuleSkip(records, count, h, lineForm))
            << NameOf(form) << ", trial " << trial << (lineForm ? ", line form" : ", exact");
  }
}

}  // namespace
}  // namespace fenlimar::testing
