// The session scan and the upload lines, run in-process on small logs built
// record by record.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "scan/upload_list.h"
#include "tests/test_support.h"

namespace fenlimar::testing {
namespace {

struct ScanRun {
  RunResult result;
  std::string list;
  std::string marker;
  std::string markerPath;  // of a directory that is gone: only its existence was looked at
};

ScanRun ScanLog(const std::string& log) {
  ScratchDir dir;
  WriteFile(dir.File("CALLERS.LOG"), log);
  ScanRun r;
  r.result = RunInProcess(dir.path(), {"callers.log"});
  r.list = ReadFile(dir.File("FENLIMAR.INF"));
  r.marker = ReadFile(dir.File("FENLIMAR.END"));
  r.markerPath = FileExistsAt(dir.File("FENLIMAR.END")) ? dir.File("FENLIMAR.END") : "/nonexistent/FENLIMAR.END";
  return r;
}

// The line of an upload built from parts lying as they lie in records: each with
// the bytes after it that the builder may read, whatever they hold.
std::string BuiltLine(std::string_view file, std::string_view stamp, std::string_view name, char after) {
  char fileBytes[kNameRoom];
  char stampBytes[upload_line::kStamp];
  char caller[kCallerRoom];
  std::memset(fileBytes, after, sizeof fileBytes);
  std::memset(stampBytes, after, sizeof stampBytes);
  std::memset(caller, after, sizeof caller);
  file.copy(fileBytes, sizeof fileBytes);
  stamp.copy(stampBytes, sizeof stampBytes);
  name.copy(caller, sizeof caller);
  char line[upload_line::kLineRoom + 1];
  line[upload_line::kLineRoom] = '#';
  const SessionParts parts{{stampBytes, stamp.size()}, {caller, name.size()}};
  const char* const end = PutUploadLine(line, fileBytes, file.size(), parts);
  EXPECT_EQ(line[upload_line::kLineRoom], '#') << "a byte past the line's room";
  return std::string(line, static_cast<size_t>(end - line));
}

TEST(UploadLine, ColumnsFollowTheFieldRules) {
  struct Case {
    std::string file, stamp, name;
  } cases[] = {
      {"A.ZIP", "02-14-90,  2:55 PM", "JO"},
      {"EXACTLY12.ZI", "S", "N"},
      {"LONGFILENAME1.ZIP", "S", "N"},  // cut to the field
      {"", "", ""},
      {"F", "STAMP", ""},
      {"F", "S", " PADDED NAME "},
      {"ABC", "12-31-99", "SIXTEEN CHARS OK"},                       // parts of 3, 8 and 16 bytes
      {"FILE1234.ARC", "STA", "A NAME OF THIRTY-TWO CHARACTERS!"},   // a name of 32 bytes
      {"FILE1234.ARC", "STA", "A NAME OF THIRTY-THREE CHARACTERS"},  // and of 33
      {"NINE.ZIPX", "12-31-99, 11:59 PM", "THE LONGEST CALLER NAME ANYONE HAS TYPED IN THIS BOARD"},  // 9, 18, 54
      {"F\x1b[2J", "\xff\xfe", std::string("N\0\rM", 4)},                                             // bytes are bytes
  };
  for (const auto& c : cases)
    for (const char after : {' ', '\0', '\xff', 'X'})
      EXPECT_EQ(BuiltLine(c.file, c.stamp, c.name, after), UploadLineText(c.file, c.stamp, c.name))
          << c.file << " " << c.name;
}

TEST(SessionScan, TakesTheTextAtTheKeywordColumns) {
  // "from" at column 15, ">> uploaded <<" at column 19, "on at" at column 20.
  const std::string start = Record("     ABCDEFGH from X");
  const std::string upload = Record("     FILENAME.EXT >> uploaded <<");
  const std::string closing = Record("1234567890123456789on at_0123456789ABCDEFGHIJKLMN");  // column 25 skipped
  ASSERT_EQ(start.find("from") + 1, 15u);
  ASSERT_EQ(upload.find(">> uploaded <<") + 1, 19u);
  ASSERT_EQ(closing.find("on at") + 1, 20u);
  const ScanRun r = ScanLog(start + upload + closing);
  EXPECT_EQ(r.result.status, 0);
  EXPECT_EQ(r.list, "FILENAME.EXT  0123456789ABCDEFGH  ABCDEFGH\r\n");
  EXPECT_EQ(r.result.out, r.list);
}

TEST(SessionScan, StampIsCutByTheRecordEnd) {
  std::string closing(64, ' ');
  closing.replace(46, 5, "on at");  // column 47
  closing.replace(52, 12, "ABCDEFGHIJKL");
  const ScanRun r = ScanLog(Start("N") + Upload("F") + closing);
  EXPECT_EQ(r.list, "F             ABCDEFGHIJKL  N\r\n");
}

TEST(SessionScan, SessionsAndWhatLiesBetweenThem) {
  const std::string log = Start("ANN") + Upload("ONE") + Activity() + Upload("TWO") + Closing("ANN") +
                          Upload("STRAY") +  // after a closing record: never searched
                          Record("     SOMEONE From KC") + Record("     SOMEONE FROM KC") +  // not session starts
                          Start("BOB") + Record("     X from Y >> uploaded <<") +            // upload with "from"
                          Start("INNER") +                                                   // no new session inside
                          Closing("BOB", "03-01-90, 10:00 AM");
  const ScanRun r = ScanLog(log);
  EXPECT_EQ(r.result.status, 0);
  EXPECT_EQ(r.list,
            "ONE           02-14-90,  2:55 PM  ANN\r\n"
            "TWO           02-14-90,  2:55 PM  ANN\r\n"
            "X from Y      03-01-90, 10:00 AM  BOB\r\n");
  // The marker is the last closed session's start, with its record number.
  EXPECT_EQ(r.marker, MarkerFile(Start("BOB"), 9));
}

TEST(SessionScan, StartRecordThatAlsoClosesIsItsOwnSession) {
  const std::string log = Record("     SOLO from KC >> uploaded << on at 01-01-90") + Upload("AFTER");
  const ScanRun r = ScanLog(log);
  // "from" at 11 gives the name "SOLO"; the upload's name is "SOLO from KC".
  EXPECT_EQ(r.list, "SOLO from KC  01-01-90            SOLO\r\n");
}

TEST(SessionScan, LogWithoutClosedSessionsWritesNoMarker) {
  for (const std::string& log :
       {std::string(), Activity() + Upload("F"), std::string(200, '\0'), Start("OPEN") + Upload("G")}) {
    const ScanRun r = ScanLog(log);
    EXPECT_EQ(r.result.status, 0);
    EXPECT_EQ(r.list, "");
    EXPECT_FALSE(FileExistsAt(r.markerPath)) << ::testing::PrintToString(log.substr(0, 64));
  }
}

TEST(SessionScan, TrailingPartialRecordIsNotRead) {
  // 6,500 bytes: 101 whole records and a partial one holding a session start.
  std::string log = Start("A") + Upload("F") + Closing("A");
  while (log.size() < 101 * 64) log += Activity();
  log += Record("     PARTIAL from X on at 01").substr(0, 36);
  ASSERT_EQ(log.size(), 6500u);
  const ScanRun r = ScanLog(log);
  EXPECT_EQ(r.result.status, 0);
  EXPECT_EQ(r.list, "F             02-14-90,  2:55 PM  A\r\n");
  EXPECT_EQ(r.marker, MarkerFile(Start("A"), 1));
}

TEST(SessionScan, ClosingRecordAsLastRecordOfTheLog) {
  const ScanRun r = ScanLog(Start("A") + Upload("F") + Closing("A"));
  EXPECT_EQ(r.result.status, 0);
  EXPECT_EQ(r.list, "F             02-14-90,  2:55 PM  A\r\n");
}

TEST(SessionScan, UnclosedSessionIsListedOnceItHasClosed) {
  const std::string log = Start("A") + Upload("F") + Closing("A") + Start("OPEN") + Upload("G");
  ScratchDir dir;
  WriteFile(dir.File("CALLERS.LOG"), log);
  const RunResult first = RunInProcess(dir.path(), {"callers.log"});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(ReadFile(dir.File("FENLIMAR.INF")), "F             02-14-90,  2:55 PM  A\r\n");
  EXPECT_EQ(ReadFile(dir.File("FENLIMAR.END")), MarkerFile(Start("A"), 1));
  // Once the session closes, the next run reports it alone.
  WriteFile(dir.File("CALLERS.LOG"), log + Closing("OPEN"));
  const RunResult second = RunInProcess(dir.path(), {"callers.log"});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(ReadFile(dir.File("FENLIMAR.INF")),
            "F             02-14-90,  2:55 PM  A\r\n"
            "G             02-14-90,  2:55 PM  OPEN\r\n");
}

TEST(SessionScan, KeywordTooFarLeftEndsTheRunWithError5) {
  struct Case {
    const char* what;
    std::string badRecord;
  } cases[] = {
      {"from at column 6", Record("12345from X")},
      {"upload at column 1", Record(">> uploaded <<")},
  };
  for (const auto& c : cases) {
    const std::string log = Start("A") + Upload("F") + Closing("A") +
                            (c.what[0] == 'f' ? c.badRecord : Start("B") + c.badRecord + Closing("B"));
    const ScanRun r = ScanLog(log);
    EXPECT_EQ(r.result.status, 1) << c.what;
    EXPECT_TRUE(IsReportLine(r.result.out, "Illegal function call")) << c.what << ": " << r.result.out;
    // The line printed before the failure is on standard output; the list is as it was,
    // as is the marker, so the next run lists it once.
    EXPECT_EQ(r.list, "") << c.what;
    EXPECT_EQ(r.marker, "") << c.what;
    EXPECT_TRUE(r.result.out.starts_with("F             02-14-90,  2:55 PM  A\r\n")) << c.what;
  }
}

TEST(SessionScan, KeywordAtColumn7GivesAnEmptyName) {
  const ScanRun r = ScanLog(Record("123456from X") + Upload("F") + Closing("A"));
  EXPECT_EQ(r.list, "F             02-14-90,  2:55 PM  \r\n");
}

}  // namespace
}  // namespace fenlimar::testing

namespace fenlimar::testing {
namespace {

TEST(SessionScan, SessionWithHundredsOfUploadsReportsEachInOrder) {
  // More uploads than the scan notes on its way to the closing record.
  std::string log = Start("BUSY");
  std::string want;
  for (int i = 0; i < 300; ++i) {
    const std::string file = "F" + std::to_string(i) + ".ZIP";
    log += Upload(file);
    std::string field = file;
    field.resize(12, ' ');
    want += field + "  02-14-90,  2:55 PM  BUSY\r\n";
  }
  log += Closing("BUSY") + Start("NEXT") + Upload("LAST") + Closing("NEXT");
  want += "LAST          02-14-90,  2:55 PM  NEXT\r\n";
  const ScanRun r = ScanLog(log);
  EXPECT_EQ(r.result.status, 0);
  EXPECT_EQ(r.list, want);
}

}  // namespace
}  // namespace fenlimar::testing
