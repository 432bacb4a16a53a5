// The resume marker: what a run saves, and where the next run resumes.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "runtime/directory.h"
#include "scan/callers_log.h"
#include "scan/resume_marker.h"
#include "tests/test_support.h"

namespace fenlimar::testing {
namespace {

// The resume search stepped to its end, as the run steps it.
ResumePoint SearchResume(CallersLog& log, const Marker& marker) {
  ResumeSearch search(log, marker);
  while (search.Step()) {
  }
  return search.Result();
}

class MarkerRuns : public ::testing::Test {
 protected:
  RunResult Run() { return RunInProcess(dir_.path(), {"callers.log"}); }
  void Log(const std::string& content) { WriteFile(dir_.File("CALLERS.LOG"), content); }
  std::string List() { return ReadFile(dir_.File("FENLIMAR.INF")); }
  std::string Marker() { return ReadFile(dir_.File("FENLIMAR.END")); }
  ScratchDir dir_;
};

TEST_F(MarkerRuns, SecondRunOnAnUnchangedLogAddsNothing) {
  Log(Session("A", "F1") + Session("B", "F2"));
  ASSERT_EQ(Run().status, 0);
  EXPECT_EQ(Marker(), MarkerFile(Start("B"), 4));
  const RunResult second = Run();
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(List(), Line("F1", "A") + Line("F2", "B"));
  EXPECT_EQ(Marker(), MarkerFile(Start("B"), 4));
}

TEST_F(MarkerRuns, GrownLogReportsTheSessionsAfterTheMarker) {
  Log(Session("A", "F1") + Session("B", "F2"));
  ASSERT_EQ(Run().status, 0);
  Log(Session("A", "F1") + Session("B", "F2") + Session("C", "F3"));
  EXPECT_EQ(Run().out, Line("F3", "C"));
  EXPECT_EQ(Marker(), MarkerFile(Start("C"), 7));
  EXPECT_EQ(List(), Line("F1", "A") + Line("F2", "B") + Line("F3", "C"));
}

TEST_F(MarkerRuns, MarkerThatMatchesNothingReportsTheWholeLog) {
  Log(Session("A", "F1") + Session("B", "F2"));
  for (const std::string& marker :
       {Start("GONE") + "\r\n", std::string("\r\n"), std::string("SKIP\r\nX\r\n"), MarkerFile(Start("GONE"), 4)}) {
    WriteFile(dir_.File("FENLIMAR.END"), marker);
    EXPECT_EQ(Run().out, Line("F1", "A") + Line("F2", "B")) << marker;
  }
}

// One caller logging on at the same second on two days writes the same record
// twice: the record's number tells them apart; a marker without one (an older
// run's, or a number that no longer fits) is searched for, and the first wins.
TEST_F(MarkerRuns, TheNumberedRecordWinsOverAnEarlierTwin) {
  Log(Session("A", "F1") + Session("B", "F2") + Session("A", "F3") + Session("C", "F4"));
  const struct {
    std::string marker;
    std::string out;
  } cases[] = {
      {MarkerFile(Start("A"), 7), Line("F4", "C")},
      {Start("A") + "\r\n", Line("F2", "B") + Line("F3", "A") + Line("F4", "C")},
      {MarkerFile(Start("A"), 4), Line("F2", "B") + Line("F3", "A") + Line("F4", "C")},   // names another record
      {MarkerFile(Start("A"), 99), Line("F2", "B") + Line("F3", "A") + Line("F4", "C")},  // past the log's end
      {Start("A") + "\r\n+7\r\n", Line("F2", "B") + Line("F3", "A") + Line("F4", "C")},   // not plain digits
      {Start("A") + "\r\n7 \r\n", Line("F2", "B") + Line("F3", "A") + Line("F4", "C")},
  };
  for (const auto& c : cases) {
    WriteFile(dir_.File("FENLIMAR.END"), c.marker);
    const RunResult r = Run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.marker.substr(64));
    EXPECT_EQ(Marker(), MarkerFile(Start("C"), 10));
  }
}

// Run after each call: the log as the board had written it at each moment. The
// list gets each closed session's uploads once, in log order: what one run over
// the whole log gives. The log holds what makes resuming hard: callers who did
// not register (their session is closed by the next caller's record) and the
// same logon record on two days.
TEST_F(MarkerRuns, AfterEachCallEveryUploadOnce) {
  const std::string whole = GrowingLog();
  const size_t count = whole.size() / 64;
  ASSERT_EQ(whole.size(), count * 64);
  // The logon records, and where the hard cases start: a logon record while the
  // session before it is still open, and a logon record seen before.
  size_t logons = 0, unclosed = 0, twins = 0;
  std::vector<size_t> hard;
  std::set<std::string> seen;
  bool open = false;
  for (size_t r = 1; r <= count; ++r) {
    const std::string record = whole.substr((r - 1) * 64, 64);
    if (record.find(" on at ") != std::string::npos) {
      open = false;
    } else if (record.starts_with("     ") && record.find(" from ") != std::string::npos) {
      ++logons;
      if (open) {
        ++unclosed;
        hard.push_back(r);
      }
      if (!seen.insert(record).second) {
        ++twins;
        hard.push_back(r);
      }
      open = true;
    }
  }
  ASSERT_GE(logons, 300u);
  ASSERT_GE(unclosed, 3u);
  ASSERT_GE(twins, 3u);
  ScratchDir once;
  WriteFile(once.File("CALLERS.LOG"), whole);
  ASSERT_EQ(RunInProcess(once.path(), {"callers.log"}).status, 0);
  const std::string want = ReadFile(once.File("FENLIMAR.INF"));
  ASSERT_FALSE(want.empty());
  // Cuts at every third record, and at every record from just before a hard case
  // to past the closing record that ends it.
  std::set<size_t> cuts;
  for (size_t records = 1; records <= count; records += 3) cuts.insert(records);
  for (const size_t r : hard)
    for (size_t records = r > 2 ? r - 2 : 1; records <= std::min(count, r + 16); ++records) cuts.insert(records);
  for (const size_t records : cuts) {
    Log(whole.substr(0, records * 64));
    const RunResult r = Run();
    ASSERT_EQ(r.status, 0) << "cut at " << records;
    ASSERT_TRUE(want.starts_with(List())) << "cut at " << records;
  }
  Log(whole);
  ASSERT_EQ(Run().status, 0);
  EXPECT_TRUE(List() == want) << "lines: " << std::count(List().begin(), List().end(), '\n') << " want "
                              << std::count(want.begin(), want.end(), '\n');
}

TEST_F(MarkerRuns, EmptyMarkerFileEndsWithError62AndTouchesNothing) {
  Log(Session("A", "F1"));
  for (const std::string& marker : {std::string(), std::string("\x1a"
                                                               "ABC")}) {
    WriteFile(dir_.File("FENLIMAR.END"), marker);
    WriteFile(dir_.File("FENLIMAR.INF"), "OLD\r\n");
    const RunResult r = Run();
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(IsReportLine(r.out, "Input past end of file")) << r.out;
    EXPECT_EQ(Marker(), marker);
    EXPECT_EQ(List(), "OLD\r\n");
  }
}

TEST_F(MarkerRuns, RecordsWithLineBytesAreFoundAgain) {
  // Bytes that do not survive a text line as they are: the marker takes the record by its
  // length and number, so it is found again exactly; an older installation's line of it
  // is found by what it reads back as.
  std::string nul = Start("NUL");
  nul[1] = '\0';
  std::string cr = Start("CR");
  cr[2] = '\r';
  std::string eof = Start("EOF");
  eof[40] = '\x1a';
  std::string lfEnd = Start("LFEND");
  lfEnd[63] = '\n';
  for (const std::string& start : {nul, cr, eof, lfEnd}) {
    for (const bool numbered : {true, false}) {
      ScratchDir dir;
      const std::string log = Session("A", "F1") + start + Upload("F2") + Closing("X");
      WriteFile(dir.File("CALLERS.LOG"), log);
      ASSERT_EQ(RunInProcess(dir.path(), {"callers.log"}).status, 0);
      EXPECT_EQ(ReadFile(dir.File("FENLIMAR.END")), MarkerFile(start, 4));
      if (!numbered) WriteFile(dir.File("FENLIMAR.END"), start + "\r\n");
      WriteFile(dir.File("CALLERS.LOG"), log + Session("B", "F3"));
      const RunResult second = RunInProcess(dir.path(), {"callers.log"});
      EXPECT_EQ(second.status, 0);
      EXPECT_EQ(second.out, Line("F3", "B")) << "numbered " << numbered;
    }
  }
}

TEST_F(MarkerRuns, MarkerFileIsFoundIgnoringCase) {
  Log(Session("A", "F1") + Session("B", "F2") + Session("C", "F3"));
  WriteFile(dir_.File("fenlimar.end"), Start("B") + "\r\n");
  WriteFile(dir_.File("Fenlimar.Inf"), "");
  EXPECT_EQ(Run().out, Line("F3", "C"));
  EXPECT_EQ(ReadFile(dir_.File("Fenlimar.Inf")), Line("F3", "C"));
  EXPECT_FALSE(FileExistsAt(dir_.File("FENLIMAR.INF")));
  EXPECT_FALSE(FileExistsAt(dir_.File("FENLIMAR.END")));
  EXPECT_EQ(ReadFile(dir_.File("fenlimar.end")), MarkerFile(Start("C"), 7));
}

TEST(MarkerMatch, RecordMatchesWhatItsSavedLineReadsBackAs) {
  const std::string plain = Start("A");
  std::string withNul = plain;
  withNul[0] = '\0';
  struct Case {
    std::string record, marker;
    bool matches;
  } cases[] = {
      {plain, plain, true},
      {plain, plain.substr(0, 63), false},
      {plain, "", false},
      {std::string(64, '\0'), "", false},  // the board's empty records never match
      {withNul, plain.substr(1), true},
      {withNul, plain, false},
  };
  for (const auto& c : cases) EXPECT_EQ(RecordMatchesMarker(c.record, c.marker), c.matches) << c.record;
  EXPECT_EQ(MarkerForm(std::string("AB\nC\rD")), "AB\nC");
  EXPECT_EQ(MarkerForm(std::string("AB\n\rC")), "AB\n\rC");  // a CR after an LF belongs to the line
  EXPECT_EQ(MarkerForm(std::string("AB\n")), "AB\n\r\n");    // and so does the line end after it
  EXPECT_EQ(MarkerForm(std::string("A\x1a"
                                   "B")),
            "A");
}

}  // namespace
}  // namespace fenlimar::testing

namespace fenlimar::testing {
namespace {

// Where the first match lies in the search's steps (four records), its counter runs
// (4,096) and its windows (16,384): the records before it look like the marker in their
// first bytes, or hold bytes below 20h there, so each step has to look closer.
TEST(SearchFinds, FirstMatchWhereverItLies) {
  const std::string target = Record("     TARGET from KC Lvl 5 14:56:28");
  std::string nulTarget = target;
  nulTarget[2] = '\0';  // read back without the NUL: the marker is its form
  const std::string filler = Record("     BBSLIST.TXT Downloaded at  3:14 PM using C 297172");
  const std::string sameHead = Record("     TARGET from DALLAS Lvl 5 14:56:28");
  std::string control = filler;
  control[3] = '\r';
  const std::int64_t places[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 4095, 4096, 4097, 4100, 16383, 16384, 16385, 16389};
  for (const std::string& record : {target, nulTarget}) {
    for (const std::int64_t place : places) {
      ScratchDir dir;
      std::string log;
      const std::int64_t records = place + 6;
      for (std::int64_t r = 1; r <= records; ++r) {
        if (r == place || r == place + 3)
          log += record;  // only the first counts
        else if (r % 7 == 0)
          log += sameHead;
        else if (r % 11 == 0)
          log += control;
        else if (r % 13 == 0)
          log += std::string(kRecordLength, '\0');
        else
          log += filler;
      }
      WriteFile(dir.File("c.log"), log);
      CallersLog reader;
      reader.Open(Directory(dir.path()), "c.log");
      EXPECT_EQ(SearchResume(reader, {Marker::Form::Line, MarkerForm(record)}).record, place)
          << "match placed at record " << place << (record == target ? "" : " (with a NUL)");
    }
  }
}

}  // namespace
}  // namespace fenlimar::testing
