// The upload list as runs leave it: new lines after the old (over its trailing
// end marks, after a line end for a cut last line), nothing touched without
// new lines, everything given back when the commit cannot finish; and staged
// lines reaching a redirected standard output once, however it is written out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "runtime/directory.h"
#include "runtime/standard_output.h"
#include "scan/resume_marker.h"
#include "scan/upload_list.h"
#include "tests/test_support.h"

namespace fenlimar::testing {
namespace {

// A log of one session of `uploads` uploads, and the lines it gives.
struct OneSession {
  std::string log;
  std::string lines;
};

OneSession SessionOf(int uploads) {
  OneSession s{Start("NEW"), ""};
  for (int i = 0; i < uploads; ++i) {
    const std::string file = "F" + std::to_string(i) + ".ZIP";
    s.log += Upload(file);
    s.lines += Line(file, "NEW");
  }
  s.log += Closing("NEW");
  return s;
}

TEST(UploadList, NewLinesGoOverTheTrailingEndMarksOnly) {
  const std::string marks600(600, '\x1a');
  const OneSession one = SessionOf(1), two = SessionOf(2), many = SessionOf(30000);  // many: the stage file
  struct Case {
    std::string before;  // "-": no file
    const OneSession& session;
    std::string after;  // the lines follow
  };
  const Case cases[] = {
      {"-", one, ""},
      {"", two, ""},
      {"old\r\n", one, "old\r\n"},
      {"old\r\n\x1a", one, "old\r\n"},
      {"old\r\n" + std::string(10, '\x1a'), one, "old\r\n"},
      {"old\r\n" + marks600, one, "old\r\n"},  // a run longer than the lines
      {"\x1a\x1a", one, ""},
      {"old\x1a\r\n", one, "old\x1a\r\n"},  // a 1Ah inside is data
      // A last line cut short is ended before the new ones.
      {"old\x1amid\x1a", one, "old\x1amid\r\n"},
      {"old", one, "old\r\n"},
      {"old\r", one, "old\r\n"},
      {"old\n", one, "old\n"},
      {"-", many, ""},
      {"", many, ""},
      {"old\r\n\x1a", many, "old\r\n"},
      {"old", many, "old\r\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteFile(dir.File("CALLERS.LOG"), c.session.log);
    if (c.before != "-") WriteFile(dir.File("FENLIMAR.INF"), c.before);
    ASSERT_EQ(RunInProcess(dir.path(), {"callers.log"}).status, 0);
    EXPECT_TRUE(ReadFile(dir.File("FENLIMAR.INF")) == c.after + c.session.lines)
        << "before: " << ::testing::PrintToString(c.before.substr(0, 40)) << ", lines " << c.session.lines.size();
    EXPECT_EQ(ReadFile(dir.File("FENLIMAR.END")), MarkerFile(Start("NEW"), 1));
    EXPECT_EQ(StrayFilesIn(dir.path(), {"CALLERS.LOG"}), std::vector<std::string>{});
  }
}

TEST(UploadList, NoNewLineLeavesTheListUntouched) {
  ScratchDir dir;
  const std::string path = dir.File("FENLIMAR.INF");
  for (const std::string& before : {std::string("old\r\n\x1a\x1a"), std::string(600, '\x1a'), std::string("old")}) {
    WriteFile(dir.File("CALLERS.LOG"), Start("A") + Closing("A"));  // a session without uploads
    WriteFile(path, before);
    const timespec old[2] = {{946684800, 0}, {946684800, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    ASSERT_EQ(RunInProcess(dir.path(), {"callers.log"}).status, 0);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 946684800);
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(ReadFile(dir.File("FENLIMAR.END")), MarkerFile(Start("A"), 1));
  }
}

// However the commit fails (here: the list may not grow past a size, which standard output
// stays below), the list is as the run found it, its end marks and its cut
// last line included, the marker too, and no file is left beside them.
TEST(UploadList, CommitThatCannotFinishGivesEverythingBack) {
  const OneSession one = SessionOf(1), many = SessionOf(30000);
  std::string old;
  while (old.size() < 2'000'000) old += Line("OLD.ZIP", "OLD CALLER");
  struct Case {
    const char* what;
    std::string tail;
    const OneSession& session;
  };
  const Case cases[] = {
      {"end marks", "\x1a\x1a", one},
      {"a long run of end marks", std::string(200, '\x1a'), many},
      {"a cut last line", "OLD", one},
      {"written out before the commit", "\x1a", many},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteFile(dir.File("CALLERS.LOG"), c.session.log);
    const std::string before = old + c.tail;
    WriteFile(dir.File("FENLIMAR.INF"), before);
    const std::string marker = MarkerFile(Record("     GONE from NOWHERE"), 9);
    WriteFile(dir.File("FENLIMAR.END"), marker);
    RunResult r;
    {
      FileSizeLimit limit(before.size() + 2);
      r = RunInProcess(dir.path(), {"callers.log"});
    }
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_TRUE(IsReportLine(r.out, "Disk full")) << c.what;
    // Standard output has the lines up to the failure (the many lines' first megabyte fails).
    EXPECT_TRUE(r.out.starts_with(c.session.lines.substr(0, c.session.lines.find("\r\n") + 2))) << c.what;
    EXPECT_TRUE(ReadFile(dir.File("FENLIMAR.INF")) == before) << c.what;
    EXPECT_EQ(ReadFile(dir.File("FENLIMAR.END")), marker) << c.what;
    EXPECT_EQ(StrayFilesIn(dir.path(), {"CALLERS.LOG"}), std::vector<std::string>{}) << c.what;
    // The next run lists them once.
    ASSERT_EQ(RunInProcess(dir.path(), {"callers.log"}).status, 0);
    const std::string kept = c.tail == "OLD" ? old + "OLD\r\n" : old;
    EXPECT_TRUE(ReadFile(dir.File("FENLIMAR.INF")) == kept + c.session.lines) << c.what;
  }
}

// With standard output redirected, the lines a run builds go there once each, whether a
// frame writes them out, the buffer goes out to the list, or the commit comes; the list
// gets the same bytes.
TEST(UploadList, LinesReachStandardOutputAndTheListOnce) {
  ScratchDir dir;
  const int out = ::open(dir.File("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(out, 0);
  std::string want;
  {
    StandardStreams streams(out);
    const Directory board(dir.path());
    ::fenlimar::MarkerFile found = ReadMarkerBytes(board);
    MarkerWriter writer(board);
    UploadList list(streams, board);
    list.Recover(writer, found);
    writer.Prepare(found);
    list.Open(LineEcho{});
    char caller[kCallerRoom] = "A CALLER";
    const SessionParts session{"02-14-90,  2:55 PM", {caller, 8}};
    for (int i = 0; i < 40000; ++i) {  // about 1.7 MB: the buffer goes out once
      const std::string name = "F" + std::to_string(i);
      char field[kNameRoom] = {};
      name.copy(field, sizeof field);
      char* const at = list.Room(upload_line::kLineRoom);
      list.Add(PutUploadLine(at, field, name.size(), session), 1);
      want += UploadLineText(name, "02-14-90,  2:55 PM", "A CALLER");
      if (i % 9000 == 1) list.Publish();  // a frame's write-out
    }
    list.Commit(writer, found, Start("A CALLER"), 1);
  }
  ::close(out);
  EXPECT_TRUE(ReadFile(dir.File("stdout")) == want);
  EXPECT_TRUE(ReadFile(dir.File("FENLIMAR.INF")) == want);
  EXPECT_EQ(ReadFile(dir.File("FENLIMAR.END")), MarkerFile(Start("A CALLER"), 1));
  EXPECT_EQ(StrayFilesIn(dir.path(), {"stdout"}), std::vector<std::string>{});
}

}  // namespace
}  // namespace fenlimar::testing
