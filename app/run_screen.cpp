/*
 * Draws the run's screens at fixed rows and columns, counted from 1, and drives the search for the
 * resume point while showing its progress. Frame rows are built as full 80-column texts and
 * written whole. The search window holds the labels around the counter, so it is opened before the
 * counter is first drawn.
 */
#include "app/run_screen.h"

#include <charconv>
#include <string_view>

#include "runtime/date_time_text.h"
#include "runtime/number_text.h"
#include "runtime/text.h"
#include "screen/console.h"
#include "screen/direct_write.h"
#include "screen/popup.h"
#include "screen/terminal.h"

namespace fenlimar {
namespace {

constexpr std::string_view kTitle = "Brindlemoor";
constexpr std::string_view kNotice = "Lists the uploads recorded in the callers log";
constexpr int kFrameAttr = 0x4E;
constexpr int kSearchAttr = 0x5E;

// A text of length n centred on the 80 columns: from column RoundHalfEven(40 - n/2).
int CentredColumn(std::string_view text) { return RoundHalfEven(40.0 - static_cast<double>(text.size()) / 2.0, 16); }

}  // namespace

void DrawFrame(Screen& screen) {
  SetColours(screen, 15, 1);
  ClearViewport(screen);
  Text row1 = Blanks(80);
  Overlay(row1, 2, "RBBS-PC");
  Overlay(row1, 80 - 11, kVersionText);
  // A tie goes to the even column: the title's 11 characters give 34.5, so 34; the notice's 45
  // give 17.5, so 18.
  Overlay(row1, CentredColumn(kTitle), kTitle);
  Text row2 = Blanks(80);
  Overlay(row2, CentredColumn(kNotice), kNotice);
  Text row25 = Blanks(80);
  Overlay(row25, 2, DateText());
  Overlay(row25, 75, Substring(TimeText(), 1, 5));
  WriteAt(screen, 1, 1, row1, kFrameAttr);
  WriteAt(screen, 2, 1, row2, kFrameAttr);
  WriteAt(screen, 25, 1, row25, kFrameAttr);
}

void OpenSearchWindow(Screen& screen, const CallersLog& log) {
  OpenPopup(screen, {.row = 10, .column = 20, .height = 5, .width = 40, .attr = 0x5F, .style = 1, .shadow = 2});
  WriteAt(screen, 11, 28, "Searching Callers File", kSearchAttr);
  WriteAt(screen, 13, 38, Concat({"Of ", NumberText(log.RecordCountReal())}), kSearchAttr);
}

void ShowSearchCounter(Screen& screen, std::int64_t i) {
  char digits[24];
  // Room for any 64-bit integer with its sign, so the conversion cannot run out of space.
  const auto res = std::to_chars(digits, digits + sizeof digits, i);
  const auto len = static_cast<int>(res.ptr - digits);
  // Five columns, widened to the left for longer numbers: always ends in column 35.
  const int width = len > 5 ? len : 5;
  Text field = Blanks(width);
  Overlay(field, width - len + 1, std::string_view(digits, static_cast<size_t>(len)));
  // 123 sits in a five-wide field from column 31; 1234567 takes seven columns from 29.
  WriteAt(screen, 13, 36 - width, field, kSearchAttr);
}

ResumePoint FindResumePoint(Screen& screen, CallersLog& log, const Marker& marker) {
  ResumeSearch search(log, marker);
  if (!search.Searches()) return search.Result();
  OpenSearchWindow(screen, log);
  std::int64_t shown = 0;
  auto show = [&] {
    // Skips redrawing an unchanged number; a counter still at 0 is not drawn at all.
    if (search.Counter() == shown) return;
    shown = search.Counter();
    ShowSearchCounter(screen, shown);
  };
  show();
  while (search.Step()) {
    show();
    PresentIfDue(screen);
  }
  // The step that returns false skips the loop body, so any last move of the counter is drawn
  // here.
  show();
  PresentFrame(screen);  // the counter where the search ended
  return search.Result();
}

LineEcho EchoOn(Screen& screen) {
  // Only a pointer to the screen is kept, so the screen must outlive the echo.
  return {&screen, [](void* on, std::string_view line) { PrintLine(*static_cast<Screen*>(on), line); }};
}

void ShowCompletionWindow(Screen& screen) {
  OpenPopup(screen, {.row = 5, .column = 5, .height = 5, .width = 40, .attr = 0x2E, .style = 1, .shadow = 2});
  WriteAt(screen, 7, 15, "Program Completed", 0x2F);
}

}  // namespace fenlimar
