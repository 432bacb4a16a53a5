/*
 * Checks how a run-time error becomes the text a user sees. Error codes go through the message
 * catalogue, a RunError with its segment and offset goes through the report layout, and real
 * failures are raised to see which location they carry. The last test runs the program as a child
 * process and compares the output of two runs. Expected strings are spelled out in full, so a
 * changed blank, CR LF or hex digit fails a test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <source_location>
#include <string>

#include "runtime/error_report.h"
#include "runtime/text.h"
#include "tests/fault_support.h"
#include "tests/runtime_raised.h"
#include "tests/test_support.h"

namespace fenlimar::testing {
namespace {

TEST(RuntimeErrorReport, CatalogueTexts) {
  struct Case {
    int code;
    const char* text;
  };
  const Case cases[] = {
      {5, "Illegal function call"},
      {6, "Overflow"},
      {7, "Out of memory"},
      {11, "Division by zero"},
      {14, "Out of string space"},
      {25, "Device fault"},
      {53, "File not found"},
      {57, "Device I/O error"},
      {61, "Disk full"},
      {62, "Input past end of file"},
      {64, "Bad file name"},
      {67, "Too many files"},
      {68, "Device unavailable"},
      {70, "Permission denied"},
      {71, "Disk not ready"},
      {72, "Disk-media error"},
      {75, "Path/File access error"},
      {76, "Path not found"},
      {255, "Unprintable error"},
      {MakeErrorCode(kClassOrdinary, 53), "File not found"},
      // Ordinary numbers without an entry.
      {0, "Unprintable error"},
      {1, "Unprintable error"},
      {52, "Unprintable error"},
      {MakeErrorCode(kClassOrdinary, 99), "Unprintable error"},
      // The other classes.
      {MakeErrorCode(kClassText, kTextHitAnyKey), "Hit any key to return to system"},
      {MakeErrorCode(kClassText, kTextIn), " in "},
      {MakeErrorCode(kClassText, kTextModule), "module "},
      {MakeErrorCode(kClassText, kTextAtAddress), " at address "},
      {MakeErrorCode(kClassEnvironment, kEnvironmentRunTimeError), "\r\nrun-time error "},
      {MakeErrorCode(kClassEnvironment, kEnvironmentFloatingPoint), "R6002\r\n- floating point not loaded\r\n"},
      // Only the ordinary class falls back to "Unprintable error".
      {MakeErrorCode(kClassText, 9), ""},
      {MakeErrorCode(kClassEnvironment, 1), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorMessage(c.code), c.text) << "code " << std::hex << c.code;
}

// Segment and offset each print as four upper-case hex digits with leading zeros, so 0x00AF must
// come out as 00AF and 0 as 0000. A bare 53 and a code packed with kClassOrdinary, such as 61
// here, both reach the catalogue text.
TEST(RuntimeErrorReport, ReportLayoutByteForByte) {
  struct Case {
    RunError e;
    const char* want;
  };
  const Case cases[] = {
      {{53, 0x1234, 0xABCD}, "\r\nFile not found in module FENLIMAR at address 1234:ABCD\r\n"},
      {{5, 0x0001, 0x00AF}, "\r\nIllegal function call in module FENLIMAR at address 0001:00AF\r\n"},
      {{MakeErrorCode(kClassOrdinary, 61), 0xFFFF, 0}, "\r\nDisk full in module FENLIMAR at address FFFF:0000\r\n"},
      {{99, 0x00C0, 0x0010}, "\r\nUnprintable error in module FENLIMAR at address 00C0:0010\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorReportText(c.e), c.want) << "code " << std::hex << c.e.code;
}

TEST(RuntimeErrorReport, EnvironmentFailureForm) {
  EXPECT_EQ(NoFloatingPointText(), "\r\nrun-time error R6002\r\n- floating point not loaded\r\n");
}

// Returns a copy of the RunError that f raises, so its location can be compared after the throw.
// An exception of another type passes through. If f returns normally, the failure is recorded
// without stopping the test, and the caller goes on with a value-initialised RunError.
RunError Caught(const std::function<void()>& f) {
  try {
    f();
  } catch (const RunError& e) {
    return e;
  }
  ADD_FAILURE() << "nothing raised";
  return {};
}

TEST(RuntimeErrorReport, LocationIsTheCallSiteStableAndDistinct) {
  RunError first[2];
  // Both passes run the same lambda, so the two errors come from one source line and must agree in
  // segment and offset.
  for (RunError& e : first) e = Caught([] { Substring("ABC", 0); });
  // clang-format off
  const RunError other = Caught([] { Substring("ABC", 1, -1); }); const int otherLine = __LINE__;
  // clang-format on
  EXPECT_EQ(first[0].code, kIllegalFunctionCall);
  EXPECT_EQ(first[0].segment, first[1].segment);
  EXPECT_EQ(first[0].offset, first[1].offset);
  EXPECT_NE(ErrorReportText(first[0]), ErrorReportText(other));
  // The location names the caller of the failing operation, not the operation itself.
  const RunError here = LocateError(kIllegalFunctionCall, std::source_location::current());
  EXPECT_EQ(other.segment, here.segment);
  // The offset is the source line of the call. The call and its __LINE__ therefore have to share a
  // line, which is why formatting is switched off around them.
  EXPECT_EQ(other.offset, otherLine);
}

TEST(RuntimeErrorReport, SameReportInEveryRunOfTheBuild) {
  // An empty marker file ends the run with error 62, located in the program's own code.
  std::string reports[2];
  // Each run gets a new scratch directory, so a report that depended on the directory or the
  // process would differ between the two.
  for (std::string& report : reports) {
    ScratchDir dir;
    WriteFile(dir.File("CALLERS"), Record("x"));
    WriteFile(dir.File("FENLIMAR.END"), "");
    report = faults::RunChild({.dir = dir.path(), .args = {"CALLERS"}}).out;
    EXPECT_TRUE(IsReportLine(report, "Input past end of file")) << report;
  }
  EXPECT_EQ(reports[0], reports[1]);
}

}  // namespace
}  // namespace fenlimar::testing
