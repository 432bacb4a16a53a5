// Standard error as the journal: each diagnostic carries its syslog priority, and the
// program's name, which the journal gives it already, is left out.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/fault_support.h"

namespace fenlimar::testing::faults {
namespace {

// JOURNAL_STREAM as the service manager sets it for the file at `path`: "device:inode".
std::string JournalStreamOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return "JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// `plain`'s lines, each "fenlimar: TEXT", as the journal is to get them: "<P>TEXT", P the
// priority given for that line.
std::string AsJournalLines(const std::string& plain, const std::vector<int>& priorities) {
  std::string out;
  size_t at = 0;
  for (const int p : priorities) {
    const size_t end = plain.find('\n', at);
    if (end == std::string::npos) break;
    std::string line = plain.substr(at, end + 1 - at);
    EXPECT_TRUE(line.starts_with("fenlimar: ")) << line;
    out += "<" + std::to_string(p) + ">" + line.substr(std::string_view("fenlimar: ").size());
    at = end + 1;
  }
  EXPECT_EQ(at, plain.size()) << "a line more than priorities given: " << plain;
  return out;
}

TEST(Journal, EachDiagnosticCarriesItsPriority) {
  enum class Setup { Log, DirectoryLocked };
  const struct {
    std::string what;
    std::string log;
    std::vector<std::string> args;
    std::vector<int> priorities;
    Setup setup = Setup::Log;
  } cases[] = {
      {"an error ends the run", Records({"     A from KC", "bad>> uploaded <<", "A on at 02-14-90"}), {"CALLERS"}, {3}},
      {"stray uploads, the run goes on",
       Records({"     X.ZIP >> uploaded <<", "     A from KC", "A on at 02-14-90"}),
       {"CALLERS"},
       {4}},
      {"a dry run's summary", Session("A", "F.ZIP"), {"-n", "CALLERS"}, {6}},
      {"a dry run's warning, then its summary",
       Session("A", "F.ZIP"),
       {"-n", "CALLERS"},
       {4, 6},
       Setup::DirectoryLocked},
      {"an unknown option and the usage", Session("A", "F.ZIP"), {"CALLERS", "--bogus"}, {3, 3}},
      {"no callers log", "", {"NOSUCH"}, {3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir plainDir;
    ScratchDir journalDir;
    int held = -1;
    for (const ScratchDir* d : {&plainDir, &journalDir}) {
      if (!c.log.empty()) WriteFile(d->File("CALLERS"), c.log);
    }
    const std::string journal = journalDir.path() + ".journal";
    WriteFile(journal, "");
    std::vector<RunResult> results;
    for (const ScratchDir* d : {&plainDir, &journalDir}) {
      if (c.setup == Setup::DirectoryLocked) {
        if (held >= 0) ::close(held);
        held = ::open(d->path().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
      }
      Child child{.dir = d->path(), .args = c.args};
      if (d == &journalDir) {
        child.stderrPath = journal;
        child.environment = {JournalStreamOf(journal)};
      }
      results.push_back(RunChild(child));
    }
    if (held >= 0) ::close(held);
    ::unlink(journal.c_str());
    const RunResult& plain = results[0];
    const RunResult& journaled = results[1];
    EXPECT_EQ(journaled.status, plain.status);
    EXPECT_EQ(journaled.out, plain.out);
    // The directory's name differs between the two boards; nothing else does.
    std::string expected = AsJournalLines(plain.err, c.priorities);
    for (size_t at; (at = expected.find(plainDir.path())) != std::string::npos;)
      expected.replace(at, plainDir.path().size(), journalDir.path());
    EXPECT_EQ(journaled.err, expected);
  }
}

// Only the journal's own stream gets the priorities: another file named in JOURNAL_STREAM
// (standard error redirected in a service, or the variable inherited by a command it runs),
// or a value that names none, leaves the lines as they are.
TEST(Journal, AnotherStreamKeepsThePlainLines) {
  ScratchDir dir;
  const std::string other = dir.path() + ".other";
  WriteFile(other, "");
  for (const std::string& stream : {JournalStreamOf(other), std::string("JOURNAL_STREAM=x"),
                                    std::string("JOURNAL_STREAM=1:"), std::string("JOURNAL_STREAM=")}) {
    const RunResult r = RunChild({.dir = dir.path(), .args = {"NOSUCH"}, .environment = {stream}});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.starts_with("fenlimar: NOSUCH: No such file or directory")) << stream << ": " << r.err;
  }
  ::unlink(other.c_str());
}

}  // namespace
}  // namespace fenlimar::testing::faults
