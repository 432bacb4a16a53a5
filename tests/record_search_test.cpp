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

TEST(FindInRecord, RandomRecordsAgreeWithFindText) {
  // Records from a small alphabet, so that keywords, their first and last
  // bytes and near misses occur often.
  std::mt19937 rng(7);
  const std::string alphabet = "fromn at>upld<e ";
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> column(1, kRecordLength);
  for (int i = 0; i < 20000; ++i) {
    std::string r(kRecordLength, ' ');
    for (char& ch : r) ch = alphabet[pick(rng)];
    for (std::string_view kw : kKeywords) {
      if (i % 3 == 0) {
        const int at = column(rng);
        r.replace(static_cast<size_t>(at - 1), std::min(kw.size(), static_cast<size_t>(kRecordLength - at + 1)), kw);
        r.resize(kRecordLength);
      }
      ASSERT_EQ(FindInRecord(r, kw), FindText(r, kw)) << kw << " in [" << r << "]";
    }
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
  const std::string alphabet = "fromn at>upld<e ";
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  for (int i = 0; i < 20000; ++i) {
    std::string r(kRecordLength, ' ');
    for (char& ch : r) ch = alphabet[pick(rng)];
    for (std::string_view kw : kKeywords) ASSERT_EQ(FindInRecordAvx2(r, kw), FindText(r, kw)) << kw << " in [" << r << "]";
  }
}
#endif

}  // namespace
}  // namespace fenlimar::testing
