#include <gtest/gtest.h>

#include <random>
#include <string>

#include "scan/resume_marker.h"
#include "tests/test_support.h"

namespace fenlimar::testing {
namespace {

// What a match means: the record written as a marker line and read back gives the marker.
bool MatchesByDefinition(std::string_view record, std::string_view marker) {
  return !marker.empty() && MarkerForm(record) == marker;
}

TEST(RecordMatchesMarker, AgreesWithTheMarkerFormAroundLineBreakingBytes) {
  const std::string plain = Record("     JO SMITH from KC Lvl 3 12:00:01");
  auto with = [&](size_t at, std::string_view bytes) {
    std::string r = plain;
    r.replace(at, bytes.size(), bytes);
    return r;
  };
  const struct {
    std::string record;
    std::string marker;
    bool matches;
  } cases[] = {
      {plain, plain, true},
      {plain, "", false},
      {plain, plain.substr(0, 63), false},
      {with(7, "X"), plain, false},   // differs inside the first eight bytes
      {with(8, "X"), plain, false},   // right at the second word
      {with(63, "X"), plain, false},  // in the last byte
      {with(20, std::string(1, '\0')), MarkerForm(with(20, std::string(1, '\0'))), true},  // a NUL is dropped
      {with(20, "\x1a"), plain.substr(0, 20), true},                                       // 1Ah ends the line
      {with(20, "\r"), plain.substr(0, 20), true},                                         // a CR ends it
      {with(20, "\n\r"), plain.substr(0, 20) + "\n\r" + plain.substr(22), true},           // a CR after an LF stays
      {with(5, "\r"), plain.substr(0, 20), false},
      {with(40, "\x1a"), plain.substr(0, 40), true},
      {with(40, "\x1a"), plain.substr(0, 41), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RecordMatchesMarker(c.record, c.marker), MatchesByDefinition(c.record, c.marker));
    EXPECT_EQ(RecordMatchesMarker(c.record, c.marker), c.matches);
  }
}

TEST(RecordMatchesMarker, RandomPairsAgreeWithTheMarkerForm) {
  // Records that differ from a marker in a few places, with the line-breaking bytes common.
  std::mt19937 rng(11);
  const std::string bytes = std::string("ab\r\n\x1a", 5) + std::string(1, '\0');
  std::uniform_int_distribution<size_t> pickByte(0, bytes.size() - 1), pickPlace(0, 63), changes(0, 3);
  for (int i = 0; i < 20000; ++i) {
    std::string record(64, 'a');
    for (char& ch : record) ch = bytes[pickByte(rng)];
    std::string marker = MarkerForm(record);
    std::string other = record;
    for (size_t n = changes(rng); n > 0; --n) other[pickPlace(rng)] = bytes[pickByte(rng)];
    ASSERT_EQ(RecordMatchesMarker(other, marker), MatchesByDefinition(other, marker)) << i;
    ASSERT_EQ(RecordMatchesMarker(record, marker), !marker.empty());
  }
}

}  // namespace
}  // namespace fenlimar::testing
