/*
 * Checks cutting, overlaying, filling and joining of run-time texts, for their results and for the
 * errors they raise. Attempt folds a call's return or its RunError into one Outcome, and
 * ExpectOutcome compares that with the wanted one. Texts may hold NUL bytes, so they are compared
 * by their full length.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "runtime/text.h"
#include "tests/runtime_raised.h"

namespace fenlimar::testing {
namespace {

using namespace std::string_literals;

// Expected text, or the error raised instead (0: none).
struct Outcome {
  Text text;
  // The default lets a row that expects success give its text alone.
  int error = 0;
};
const Outcome kError5{"", kIllegalFunctionCall};

template <class F>
Outcome Attempt(F&& f) {
  Outcome o;
  // When f raises, the assignment never happens and the text keeps its initial state. An exception
  // other than RunError is not caught here and fails the test.
  o.error = RaisedCode([&] { o.text = f(); });
  return o;
}

void ExpectOutcome(const Outcome& got, const Outcome& want, const std::string& label) {
  EXPECT_EQ(got.error, want.error) << label;
  // After a wanted error there is no result to compare, so the text is left out.
  if (want.error == 0) {
    EXPECT_EQ(got.text, want.text) << label;
  }
}

TEST(RuntimeText, SubstringCutsAndEdges) {
  struct Case {
    Text t;
    int start;
    std::optional<int> count;  // none: to the end
    Outcome want;
  };
  // Positions count from 1. A start beyond the end gives an empty text, but a start below 1 or a
  // negative count is error 5. The s suffix keeps the bytes after a NUL, which a plain literal
  // would lose.
  const Case cases[] = {
      {"ABC", 4, 1, {""}},
      {"ABC", 5, {}, {""}},
      {"ABC", 2, 0, {""}},
      {"ABC", 0, 1, kError5},
      {"ABC", 1, -1, kError5},
      {"ABC", 4, -1, kError5},  // a negative count fails even beyond the end
      {"ABC", 0, {}, kError5},
      {"ABC", -3, 0, kError5},
      {" 12345", 2, {}, {"12345"}},
      {"ABC", 1, 7, {"ABC"}},
      {"ABC", 1, 0, {""}},
      {"ABC", 2, 1, {"B"}},
      {"ABC", 3, 5, {"C"}},
      {"ABC", 4, {}, {""}},
      {"ABC", 32767, 32767, {""}},
      {"", 1, 1, {""}},
      {"", 2, {}, {""}},
      {"A\0C"s, 2, 1, {"\0"s}},
  };
  for (const Case& c : cases) {
    // A row without a count goes to the two-argument form, so both forms share the table.
    const Outcome got = Attempt([&] { return c.count ? Substring(c.t, c.start, *c.count) : Substring(c.t, c.start); });
    ExpectOutcome(got, c.want,
                  "Substring(\"" + c.t + "\", " + std::to_string(c.start) + ", " +
                      (c.count ? std::to_string(*c.count) : "-") + ")");
  }
}

TEST(RuntimeText, OverlayReplacesInPlaceWithoutChangingTheLength) {
  struct Case {
    Text target;
    int start;
    Text source;
    Outcome want;
  };
  // Stricter than Substring: a start just past the end is an error, even with an empty source.
  // What does not fit is dropped: from 75 in 80 bytes there is room for 80 - 75 + 1 = 6, so
  // "012345" lands. The last literal is split because \x1aC would read C as another hex digit.
  const Case cases[] = {
      {Text(80, ' '), 69, "Version 1.0", {Text(68, ' ') + "Version 1.0" + " "}},
      {Text(80, ' '), 75, "0123456789", {Text(74, ' ') + "012345"}},
      {Text(5, ' '), 0, " 100000", kError5},
      {Text(12, ' '), 1, "", {Text(12, ' ')}},
      {"", 1, "x", kError5},
      {"", 1, "", kError5},
      {"ABC", 4, "x", kError5},
      {"ABC", 4, "", kError5},
      {"ABC", -1, "x", kError5},
      {"ABC", 3, "xyz", {"ABx"}},
      {"ABC", 1, "xyz", {"xyz"}},
      {"ABC", 2, "x", {"AxC"}},
      {"ABC",
       1,
       "\0\x1a"s,
       {"\0\x1a"
        "C"s}},
  };
  for (const Case& c : cases) {
    const Outcome got = Attempt([&] {
      // Overlay writes into its argument and the table is const, so each case works on a copy.
      Text t = c.target;
      Overlay(t, c.start, c.source);
      return t;
    });
    ExpectOutcome(got, c.want, "Overlay at " + std::to_string(c.start) + " of \"" + c.source + "\"");
  }
}

TEST(RuntimeText, Blanks) {
  struct Case {
    const char* label;
    Outcome got;
    Outcome want;
  };
  // The calls run while the table is being built; the loop below only compares.
  const Case cases[] = {
      {"Blanks(0)", Attempt([] { return Blanks(0); }), {""}},
      {"Blanks(1)", Attempt([] { return Blanks(1); }), {" "}},
      {"Blanks(12)", Attempt([] { return Blanks(12); }), {"            "}},
      {"Blanks(32767)", Attempt([] { return Blanks(32767); }), {Text(32767, ' ')}},
      {"Blanks(-1)", Attempt([] { return Blanks(-1); }), kError5},
  };
  for (const Case& c : cases) ExpectOutcome(c.got, c.want, c.label);
}

TEST(RuntimeText, ConcatenationStopsAtTheTextLimit) {
  // Two halves and one byte make 16383 + 1 + 16383 = 32767, the longest text allowed; a second
  // byte between them tips it over.
  const Text half(16383, 'a');
  ExpectOutcome(Attempt([&] { return Concat({"ab", "", "\0c"s}); }), {"ab\0c"s}, "small");
  ExpectOutcome(Attempt([] { return Concat({}); }), {""}, "nothing");
  ExpectOutcome(Attempt([&] { return Concat({half, "x", half}); }), {half + "x" + half}, "exactly 32,767");
  ExpectOutcome(Attempt([&] { return Concat({half, "xy", half}); }), kError5, "32,768");
  ExpectOutcome(Attempt([&] {
                  return Concat({Text(kMaxTextLength, 'z'), Text(kMaxTextLength, 'z')});
                }),
                kError5, "two full texts");
}

}  // namespace
}  // namespace fenlimar::testing
