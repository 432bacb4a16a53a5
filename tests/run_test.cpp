// Whole runs: the program built as build/fenlimar in a scratch directory, and
// the command line's edges in-process.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/fault_support.h"
#include "tests/test_support.h"

namespace fenlimar::testing {
namespace {

constexpr const char* kCommandLineFailure = "Command Line Error - Callers File Not Found\r\nProgram Terminated\r\n";

size_t CountLines(const std::string& s) {
  size_t n = 0;
  for (size_t at = s.find("\r\n"); at != std::string::npos; at = s.find("\r\n", at + 2)) ++n;
  return n;
}

TEST(ProgramRun, BoardWrittenSampleLog) {
  ScratchDir dir;
  const std::string log = dir.File("CALLERS");
  WriteFile(log, SampleLog());
  // No terminal anywhere (cron); that the completion window's pauses are then not
  // waited is FinishedRun's, on the test clock.
  const RunResult r = faults::RunChild({.dir = dir.path(), .args = {log}});
  EXPECT_EQ(r.status, 0);
  const std::string list = ReadFile(dir.File("FENLIMAR.INF"));
  EXPECT_EQ(CountLines(list), 34u);
  EXPECT_EQ(r.out, list);  // redirected, the lines go to standard output as well
  EXPECT_EQ(list.substr(0, 44), "ZMODEM.ZIP    03-02-90,  3:02 PM  HAL VOSS\r\n");
  // The marker is the log's last session start, which is closed, and its number.
  const std::string content = SampleLog();
  const size_t last = content.rfind("ROSA QUINTERO from");
  ASSERT_NE(last, std::string::npos);
  const size_t record = last / 64 * 64;
  EXPECT_EQ(ReadFile(dir.File("FENLIMAR.END")),
            MarkerFile(content.substr(record, 64), static_cast<long long>(record / 64 + 1)));
}

TEST(ProgramRun, APipeReaderSeesTheLinesBeforeTheRunEnds) {
  // `fenlimar LOG | tee run.log` at a terminal: the screen on the terminal, the lines to the pipe.
  ScratchDir dir;
  const std::string log = dir.File("CALLERS");
  WriteFile(log, SampleLog());
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  faults::PtyChild p;
  faults::StartOnPty(p, {.dir = dir.path(), .args = {log}, .stdoutFd = fds[1]});
  ::close(fds[1]);
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  std::string piped;
  bool runningAtFirstLine = false;
  ASSERT_TRUE(faults::WaitFor([&] {
    p.ReadSome(5);
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) piped.append(buf, static_cast<size_t>(n));
    if (piped.find("\r\n") == std::string::npos) return false;
    siginfo_t info{};
    runningAtFirstLine =
        ::waitid(P_PID, static_cast<id_t>(p.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    return true;
  }));
  EXPECT_TRUE(runningAtFirstLine) << "the first line came only at the end";
  EXPECT_EQ(p.Finish(), 0);
  ::fcntl(fds[0], F_SETFL, 0);
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) piped.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  EXPECT_EQ(piped, ReadFile(dir.File("FENLIMAR.INF")));
  EXPECT_NE(p.seen.find("Program Completed"), std::string::npos) << "the screen is drawn on the terminal";
}

TEST(ProgramRun, FailureAfterSomeLinesListsNothing) {
  ScratchDir dir;
  const std::string log = Records({"     A from KC", "     F.ZIP >> uploaded <<", "A on at 02-14-90,  2:55 PM",
                                   "     B from KC", "bad>> uploaded <<", "B on at 02-15-90"});
  WriteFile(dir.File("callers.log"), log);
  const RunResult r = faults::RunChild({.dir = dir.path(), .args = {"callers.log"}});
  EXPECT_EQ(r.status, 1);
  // The line found reached standard output; the list is as it was, and so is the marker.
  const std::string line = "F.ZIP         02-14-90,  2:55 PM  A\r\n";
  EXPECT_EQ(ReadFile(dir.File("FENLIMAR.INF")), "");
  ASSERT_GT(r.out.size(), line.size());
  EXPECT_EQ(r.out.substr(0, line.size()), line);
  EXPECT_TRUE(IsReportLine(r.out.substr(line.size()), "Illegal function call")) << r.out;
  EXPECT_FALSE(FileExistsAt(dir.File("FENLIMAR.END")));
}

// Every failure of the command line: the two lines on standard output, status 2, and on
// standard error the line that says what was wrong with what, and where it was looked for.
TEST(ProgramRun, CommandLineFailures) {
  ScratchDir dir;
  ::mkdir(dir.File("adir").c_str(), 0755);
  WriteFile(dir.File("locked.log"), SampleLog());
  ::chmod(dir.File("locked.log").c_str(), 0);
  const std::string where = " (in " + std::filesystem::canonical(dir.path()).string() + "); nothing was changed\n";
  const std::string usage = "fenlimar: usage: fenlimar [-n | --dry-run] [--] CALLERS-LOG (fenlimar --help for more)\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
    bool asNobody = false;  // root reads any file: the unreadable case runs as nobody
  };
  const Case cases[] = {
      {{}, usage},
      {{"", "   "}, usage},
      {{"--dry-run"}, usage},
      {{"--", "--"}, "fenlimar: --: No such file or directory" + where},
      {{"-"}, "fenlimar: -: No such file or directory" + where},
      {{"missing.log"}, "fenlimar: missing.log: No such file or directory" + where},
      {{"adir"}, "fenlimar: adir: is a directory" + where},
      {{"locked.log"}, "fenlimar: locked.log: Permission denied" + where, true},
  };
  ::chmod(dir.path().c_str(), 0777);
  for (const Case& c : cases) {
    if (c.asNobody && ::geteuid() != 0) continue;
    const RunResult r = faults::RunChild({.dir = dir.path(), .args = c.args, .uid = c.asNobody ? 65534 : -1});
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.out, kCommandLineFailure);
    EXPECT_EQ(r.err, c.err);
  }
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_FALSE(FileExistsAt(dir.File("FENLIMAR.INF")));
  EXPECT_FALSE(FileExistsAt(dir.File("FENLIMAR.END")));
}

TEST(ProgramRun, HelpAndVersion) {
  ScratchDir dir;
  const RunResult version = faults::RunChild({.dir = dir.path(), .args = {"--version"}});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "fenlimar Version 1.0\n");
  for (const char* help : {"--help", "-h"}) {
    const RunResult r = faults::RunChild({.dir = dir.path(), .args = {help}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: fenlimar [-n | --dry-run] [--] CALLERS-LOG\n"
                          "       fenlimar -h | --help | --version\n",
                          0),
              0u)
        << r.out;
    // A sysop reading a status in a log finds each one explained.
    for (const char* status : {"\n  0 ", "\n  1 ", "\n  2 ", "\n  3 ", "\n  128+N ", "\n  255 "}) {
      EXPECT_NE(r.out.find(status), std::string::npos) << status << r.out;
    }
  }
  // The manual page says the same: its synopsis is the usage, its exit statuses and options
  // are those of the help.
  const RunResult help = faults::RunChild({.dir = dir.path(), .args = {"--help"}});
  const std::string page = ReadFile(SourcePath("man/fenlimar.1"));
  EXPECT_NE(page.find(".SH SYNOPSIS\n.B fenlimar\n.RB [ \\-n | \\-\\-dry\\-run ]\n.RB [ \\-\\- ]\n.I callers-log\n.br\n"
                      ".B fenlimar\n.BR \\-h \" | \" \\-\\-help \" | \" \\-\\-version\n"),
            std::string::npos);
  const auto section = [&](std::string_view name) {
    const size_t from = page.find(".SH " + std::string(name) + "\n");
    return from == std::string::npos ? std::string() : page.substr(from, page.find(".SH ", from + 4) - from);
  };
  const std::string statuses = section("EXIT STATUS");
  const std::string options = section("OPTIONS");
  size_t listed = 0;
  for (size_t at = help.out.find("Exit status:\n"); (at = help.out.find("\n  ", at)) != std::string::npos;) {
    at += 3;
    if (help.out[at] == ' ') continue;  // a status's explanation going on
    const std::string status = help.out.substr(at, help.out.find(' ', at) - at);
    EXPECT_NE(statuses.find(".TP\n.B " + status + "\n"), std::string::npos) << status;
    ++listed;
  }
  EXPECT_EQ(listed, 6u);
  for (const char* option :
       {".BR \\-n \", \" \\-\\-dry\\-run\n", ".BR \\-h \", \" \\-\\-help\n", ".B \\-\\-version\n", ".B \\-\\-\n"})
    EXPECT_NE(options.find(std::string(".TP\n") + option), std::string::npos) << option;
  for (const char* option : {"  -n, --dry-run ", "  -h, --help ", "      --version ", "  --  "})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  EXPECT_FALSE(FileExistsAt(dir.File("FENLIMAR.INF")));
}

// Options mean what they say wherever they stand; `--` ends them, and a log whose name
// begins with "-" is reached after it or as ./-name. An unknown option is refused before
// anything is touched. Each case in a board of its own with the log twice, as CALLERS and
// as a file named -n.
TEST(CommandLine, OptionsMeanWhatTheySayWhereverTheyStand) {
  const std::string log = Records({"     A from KC", "     F >> uploaded <<", "A on at 01-01-90"});
  const std::string line = "F             01-01-90            A\r\n";
  const std::string usage = "fenlimar: usage: fenlimar [-n | --dry-run] [--] CALLERS-LOG (fenlimar --help for more)\n";
  enum class Does { Run, DryRun, Help, Version, Refuse };
  const struct {
    std::vector<std::string> args;
    Does does;
    std::string named = {};  // Run, DryRun: the log's name in the diagnostic; Refuse: the option
  } cases[] = {
      {{"CALLERS"}, Does::Run},
      {{"CALLERS", "-n"}, Does::DryRun, "CALLERS"},
      {{"-n", "CALLERS"}, Does::DryRun, "CALLERS"},
      {{"CALLERS", "more", "--dry-run"}, Does::DryRun, "CALLERS"},
      {{"CALLERS", "-h"}, Does::Help},
      {{"--help", "CALLERS"}, Does::Help},
      {{"CALLERS", "--version"}, Does::Version},
      {{"--version", "--help"}, Does::Help},
      {{"-nh", "CALLERS"}, Does::Help},  // short options run together
      {{"CALLERS", "--bogus"}, Does::Refuse, "--bogus"},
      {{"-V", "CALLERS"}, Does::Refuse, "-V"},
      {{"-nx", "CALLERS"}, Does::Refuse, "-x"},  // the letter not known, of a bundle
      {{"--help", "--bogus"}, Does::Refuse, "--bogus"},
      {{"--dry", "CALLERS"}, Does::Refuse, "--dry"},  // no abbreviations
      {{"--dry-run=1", "CALLERS"}, Does::Refuse, "--dry-run=1"},
      {{"--", "-n"}, Does::Run},
      {{"./-n"}, Does::Run},
      {{"CALLERS", "--"}, Does::Run},
      {{"--", "CALLERS", "-n", "--bogus"}, Does::Run},  // after --, words are words
      {{"-n", "--", "-n"}, Does::DryRun, "-n"},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const std::string& a : c.args) what += " " + a;
    ScratchDir dir;
    WriteFile(dir.File("CALLERS"), log);
    WriteFile(dir.File("-n"), log);
    const RunResult r = faults::RunChild({.dir = dir.path(), .args = c.args});
    const bool touched = FileExistsAt(dir.File("FENLIMAR.INF")) || FileExistsAt(dir.File("FENLIMAR.END"));
    // A run leaves the list, the marker and the board's journal beside the two logs.
    EXPECT_EQ(faults::Entries(dir.path()).size(), touched ? 5u : 2u) << what;
    switch (c.does) {
      case Does::Run:
        EXPECT_EQ(r.status, 0) << what;
        EXPECT_EQ(r.out, line) << what;
        EXPECT_EQ(r.err, "") << what;
        EXPECT_EQ(ReadFile(dir.File("FENLIMAR.INF")), line) << what;
        break;
      case Does::DryRun:
        EXPECT_EQ(r.status, 0) << what << r.err;
        EXPECT_EQ(r.out, line) << what;
        EXPECT_TRUE(r.err.starts_with("fenlimar: " + c.named + ": dry run: a run now would start at record 1"))
            << what << r.err;
        EXPECT_FALSE(touched) << what;
        break;
      case Does::Help:
      case Does::Version:
        EXPECT_EQ(r.status, 0) << what;
        EXPECT_TRUE(c.does == Does::Help ? r.out.starts_with("Usage: fenlimar ") : r.out == "fenlimar Version 1.0\n")
            << what << r.out;
        EXPECT_EQ(r.err, "") << what;
        EXPECT_FALSE(touched) << what;
        break;
      case Does::Refuse:
        EXPECT_EQ(r.status, 2) << what;
        EXPECT_EQ(r.out, "") << what;
        EXPECT_EQ(r.err, "fenlimar: unrecognized option '" + c.named + "'\n" + usage) << what;
        EXPECT_FALSE(touched) << what;
        break;
    }
  }
}

// The first word that is no option is the path, blanks and all; further ones are ignored. The
// path as typed wins when it names a file; only else is it matched ignoring case.
TEST(CommandLine, PathAsTypedWinsThenItIsMatchedIgnoringCase) {
  const std::string log = Records({"     A from KC", "     F >> uploaded <<", "A on at 01-01-90"});
  const std::string line = "F             01-01-90            A\r\n";
  const struct {
    std::vector<std::string> files;  // the log's content goes to the first; the others are empty
    std::vector<std::string> args;
  } cases[] = {
      {{"Logs/Callers.Log"}, {"logs/callers.log"}},
      {{"Logs/Callers.Log"}, {"LOGS/CALLERS.LOG", "/X", "more"}},
      {{"Logs/Callers.Log"}, {"Logs/Callers.Log"}},
      {{"callers.log", "CALLERS.LOG"}, {"callers.log"}},
      {{"CALLERS.LOG", "callers.log"}, {"CALLERS.LOG"}},
      {{"calls", "CALLS/"}, {"calls"}},  // a directory of the other spelling is no log
      {{"CALLS", "calls/"}, {"calls"}},
      {{"my callers.log"}, {"my callers.log"}},
      {{"My Callers.Log"}, {"my callers.log"}},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    ::mkdir(dir.File("Logs").c_str(), 0755);
    for (size_t i = 0; i < c.files.size(); ++i) {
      if (c.files[i].ends_with('/'))
        ::mkdir(dir.File(c.files[i]).c_str(), 0755);
      else
        WriteFile(dir.File(c.files[i]), i == 0 ? log : "");
    }
    const RunResult r = RunInProcess(dir.path(), c.args);
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_EQ(r.out, line) << c.args[0];
  }
}

TEST(CommandLine, ExistingPathWithAForbiddenCharacterIsError64) {
  ScratchDir dir;
  const std::string log = Records({"     A from KC", "A on at 01-01-90"});
  for (const char* name : {"a+b.log", "a;b.log", "x=y", "tab\tname"}) {
    WriteFile(dir.File(name), log);
    const RunResult r = RunInProcess(dir.path(), {name});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_TRUE(IsReportLine(r.out, "Bad file name")) << name << r.out;
    EXPECT_FALSE(FileExistsAt(dir.File("FENLIMAR.END")));
  }
}

}  // namespace
}  // namespace fenlimar::testing
