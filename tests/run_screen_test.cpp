// The run's windows: the search window and its counter.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "app/run_screen.h"
#include "runtime/directory.h"
#include "scan/callers_log.h"
#include "scan/resume_marker.h"
#include "screen/screen.h"
#include "tests/screen_picture.h"
#include "tests/test_support.h"

namespace fenlimar::testing {
namespace {

// The field is at least five columns wide and its right edge stays put, so a longer number starts
// further left: 100000 has six digits and starts in column 35 - 6 + 1 = 30, while 7 is padded with
// four blanks from column 31.
TEST(SearchCounter, RightAlignedEndingInColumn35) {
  struct Case {
    std::int64_t i;
    const char* text;
    int firstColumn;
  } cases[] = {
      {7, "    7", 31}, {12345, "12345", 31}, {99999, "99999", 31}, {100000, "100000", 30}, {16777215, "16777215", 28},
  };
  for (const auto& c : cases) {
    TestScreen t;
    ShowSearchCounter(t.screen(), c.i);
    const ScreenBuffer& cells = Cells(t.screen());
    std::string row;
    for (int x = c.firstColumn; x <= 35; ++x) {
      // Cells run row by row, 80 to a row, counted from 0, so this is row 13, column x. The low
      // byte holds the character, the high byte its attribute; padding blanks must carry 0x5E too.
      const ScreenCell cell = cells.cells[static_cast<size_t>(12 * 80 + x - 1)];
      row += static_cast<char>(cell & 0xFF);
      EXPECT_EQ(cell >> 8, 0x5E);
    }
    EXPECT_EQ(row, c.text);
    // The neighbours on both sides, column firstColumn - 1 and column 36, must stay untouched.
    EXPECT_FALSE(cells.written[static_cast<size_t>(12 * 80 + c.firstColumn - 2)]);
    EXPECT_FALSE(cells.written[static_cast<size_t>(12 * 80 + 35)]);
  }
}

// The search window as the run leaves it when the marker is found: the run closes it next.
class SearchWindow : public ::testing::Test {
 protected:
  // Searches a log of `records` records with the marker at `markerRecord`, counted from 1; 0
  // places it nowhere. `extraBytes` of a further record leave the log ending inside a record.
  std::string SearchFor(std::int64_t markerRecord, std::int64_t records, size_t extraBytes = 0) {
    ScratchDir dir;
    std::string log;
    log.reserve(static_cast<size_t>(records) * 64);
    const std::string filler = Record("     BBSLIST.TXT Downloaded at  3:14 PM using C 297172");
    for (std::int64_t r = 1; r <= records; ++r) log += r == markerRecord ? Record("     TARGET from KC") : filler;
    log += filler.substr(0, extraBytes);
    WriteFile(dir.File("c.log"), log);
    TestScreen t;
    CallersLog reader;
    reader.Open(Directory(dir.path()), "c.log");
    // A marker found nowhere resumes at record 1.
    EXPECT_EQ(FindResumePoint(t.screen(), reader, {Marker::Form::Line, Record("     TARGET from KC")}).record,
              markerRecord == 0 ? 1 : markerRecord);
    // Rows 10 to 15 and columns 20 to 60 take in the box and its shadow, one row down and one
    // column right.
    return Picture(Cells(t.screen()), 10, 20, 15, 60, {{0x5F, 'W'}, {0x5E, 'Y'}, {0x07, 's'}});
  }
};

TEST_F(SearchWindow, CounterBelow100000) {
  EXPECT_EQ(SearchFor(7, 101),
            Expected({"┌──────────────────────────────────────┐ ", "│       Searching Callers File         │ ",
                      "│                                      │ ", "│              7  Of  101              │ ",
                      "└──────────────────────────────────────┘ ", "                                         "},
                     {"WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW-", "WWWWWWWWYYYYYYYYYYYYYYYYYYYYYYWWWWWWWWWWs",
                      "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWs", "WWWWWWWWWWWYYYYYWWYYYYYYYWWWWWWWWWWWWWWWs",
                      "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWs", "-ssssssssssssssssssssssssssssssssssssssss"}));
}

TEST_F(SearchWindow, CounterWidensPast99999) {
  // Six digits no longer fit five columns: the field grows to the left, still ending in column 35.
  const std::string picture = SearchFor(123456, 123460);
  EXPECT_NE(picture.find("│         123456  Of  123460           │"), std::string::npos) << picture;
}

TEST_F(SearchWindow, RecordCountShowsItsFraction) {
  // 6,500 bytes: 101.5625 records; a marker that matches nothing leaves the counter at 101.
  const std::string picture = SearchFor(0, 101, 36);
  // The 36 bytes left over are 36 / 64 = 0.5625 of a record.
  EXPECT_NE(picture.find("│            101  Of  101.5625         │"), std::string::npos) << picture;
}

}  // namespace
}  // namespace fenlimar::testing
