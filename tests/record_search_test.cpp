#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "runtime/text.h"
#include "scan/callers_log.h"
#include "scan/record_search.h"
#include "tests/test_support.h"

namespace fenlimar::testing {
namespace {

constexpr std::string_view kKeywords[] = {"from", "on at", ">> uploaded <<", "f", "ff", "0123456789abcdef"};

// A record of `fill` with `keyword` laid in at column `column` (from 1).
std::string RecordWith(std::string_view keyword, int column, char fill = ' ') {
  std::string r(kRecordLength, fill);
  r.replace(static_cast<size_t>(column - 1), keyword.size(), keyword);
  return r.substr(0, kRecordLength);
}

TEST(FindInRecord, FindsEachKeywordAtEveryColumnItFits) {
  for (std::string_view kw : kKeywords) {
    for (int column = 1; column + static_cast<int>(kw.size()) - 1 <= kRecordLength; ++column) {
      const std::string r = RecordWith(kw, column);
      EXPECT_EQ(FindInRecord(r, kw), column) << kw << " at " << column;
    }
  }
}

TEST(FindInRecord, EdgeCasesAgreeWithFindText) {
  const std::string cut = std::string(kRecordLength - 3, ' ') + "fro";  // keyword cut by the record's end
  const struct {
    std::string record;
    std::string_view keyword;
  } cases[] = {
      {cut, "from"},
      {RecordWith("frofrom", 1), "from"},            // a false start just before the match
      {RecordWith("on  at on at", 20), "on at"},     // first and last bytes at the right distance, wrong middle
      {RecordWith("From FROM", 6), "from"},          // case counts
      {RecordWith("from", 10) + "", "from"},
      {std::string(kRecordLength, 'f'), "ff"},       // a match at every place: the first counts
      {std::string(kRecordLength, '\0'), "from"},
      {RecordWith(">> uploaded <<", 51, '<'), ">> uploaded <<"},  // the last column it fits
      {RecordWith(">> uploaded <", 52, '>'), ">> uploaded <<"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.record.size(), static_cast<size_t>(kRecordLength));
    EXPECT_EQ(FindInRecord(c.record, c.keyword), FindText(c.record, c.keyword)) << c.keyword << " in [" << c.record << "]";
  }
}

// A record from a small alphabet, so that keywords, their first and last bytes
// and near misses occur often; with `keywords`, each of kKeywords is written in
// at a random column (cut by the record's end).
std::string RandomRecord(std::mt19937& rng, bool keywords) {
  static const std::string alphabet = "fromn at>upld<e ";
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> column(1, kRecordLength);
  std::string r(kRecordLength, ' ');
  for (char& ch : r) ch = alphabet[pick(rng)];
  for (std::string_view kw : kKeywords) {
    if (!keywords) break;
    const int at = column(rng);
    r.replace(static_cast<size_t>(at - 1), std::min(kw.size(), static_cast<size_t>(kRecordLength - at + 1)), kw);
    r.resize(kRecordLength);
  }
  return r;
}

TEST(FindInRecord, RandomRecordsAgreeWithFindText) {
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const std::string r = RandomRecord(rng, i % 3 == 0);
    for (std::string_view kw : kKeywords) ASSERT_EQ(FindInRecord(r, kw), FindText(r, kw)) << kw << " in [" << r << "]";
  }
}

#if defined(FENLIMAR_AVX2_SEARCH)
// The scan takes the AVX2 form on a CPU that has it; it must find what FindText finds,
// at every column (the second 32-byte step overlaps the first) and in random records.
TEST(FindInRecordAvx2, AgreesWithFindTextAtEveryColumnAndInRandomRecords) {
  if (!HaveAvx2()) GTEST_SKIP() << "this CPU has no AVX2";
  for (std::string_view kw : kKeywords) {
    for (int column = 1; column + static_cast<int>(kw.size()) - 1 <= kRecordLength; ++column) {
      const std::string r = RecordWith(kw, column);
      EXPECT_EQ(FindInRecordAvx2(r, kw), column) << kw << " at " << column;
    }
  }
  std::mt19937 rng(11);
  for (int i = 0; i < 20000; ++i) {
    const std::string r = RandomRecord(rng, i % 3 == 0);
    for (std::string_view kw : kKeywords) ASSERT_EQ(FindInRecordAvx2(r, kw), FindText(r, kw)) << kw << " in [" << r << "]";
  }
}
#endif

// The block marks in every form this build has, each checked where the CPU runs it.
struct MarkForm {
  const char* name;
  void (*mark)(const char*, int, const record_search::MarkedKeywords&, record_search::BlockMarks&);
  bool (*runs)();
};
const MarkForm kMarkForms[] = {
    {"plain", MarkKeywords, [] { return true; }},
#if defined(FENLIMAR_AVX2_SEARCH)
    {"AVX2", MarkKeywordsAvx2, HaveAvx2},
    {"AVX-512", MarkKeywordsAvx512, HaveAvx512},
#endif
};

// Every record of a block, marked for two keywords at once, settles to what
// FindText finds: a record not marked holds no keyword, a marked one gives its
// column through FirstMatch. Blocks of every length from 1 to 64, so that the
// records past the block's end count for nothing.
TEST(MarkKeywords, EveryFormSettlesToWhatFindTextFinds) {
  std::mt19937 rng(13);
  const record_search::MarkedKeywords sets[] = {
      {">> uploaded <<", "on at"}, {"from", "f"}, {"0123456789abcdef", "aa"}, {"at", ">>"}};
  std::string block;
  for (int i = 0; i < 400 * record_search::kMarkedRecords; ++i) block += RandomRecord(rng, i % 3 == 0);
  for (const MarkForm& form : kMarkForms) {
    if (!form.runs()) continue;
    for (const auto& keywords : sets) {
      for (int b = 0; b < 400; ++b) {
        const int count = 1 + b % record_search::kMarkedRecords;
        const char* records = block.data() + static_cast<size_t>(b) * record_search::kMarkedRecords * kRecordLength;
        record_search::BlockMarks marks;
        form.mark(records, count, keywords, marks);
        for (int k = 0; k < record_search::kMarkedKeywords; ++k) {
          if (count < record_search::kMarkedRecords) {
            ASSERT_EQ(marks.any[k] >> count, 0u) << form.name << ": a mark past the block";
          }
          for (int j = 0; j < count; ++j) {
            const std::string_view r(records + j * kRecordLength, kRecordLength);
            const std::string_view kw = keywords[static_cast<size_t>(k)];
            const bool marked = (marks.any[k] >> j & 1) != 0;
            const int found = marked ? record_search::FirstMatch(r, kw, marks.starts[k][j]) : 0;
            ASSERT_EQ(found, FindText(r, kw)) << form.name << ", " << kw << " in [" << r << "]";
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace fenlimar::testing
