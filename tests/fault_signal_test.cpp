// SIGINT, SIGTERM and SIGHUP reaching the program on a terminal during the
// scan, during the completion pause and during the key prompt: each ends
// the run with status 128 + n, the files whole, the terminal usable. Also
// what is not an end: Ctrl-Z and continuing, signals ignored from the start;
// and SIGQUIT, which dumps core.
#include <gtest/gtest.h>

#include <signal.h>
#include <termios.h>

#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <tuple>

#include "tests/fault_support.h"
#include "tests/terminal_emulator.h"

namespace fenlimar::testing::faults {
namespace {

enum class Phase { Scan, Pause, Prompt };

// The log a phase's run takes: for the scan, a 20,000-record one, read in two
// windows, so that a run held in its second read has the first window's lines
// found; otherwise the sample.
void WritePhaseLog(Phase phase, const std::string& log) {
  if (phase == Phase::Scan) {
    GenerateLog(log, "--records 20000 --seed 9");
  } else {
    WriteFile(log, SampleLog());
  }
}

const char* PhaseName(Phase p) {
  switch (p) {
    case Phase::Scan: return "Scan";
    case Phase::Pause: return "Pause";
    case Phase::Prompt: return "Prompt";
  }
  return "";
}

void PrintTo(Phase p, std::ostream* os) { *os << PhaseName(p); }

const char* SignalName(int s) {
  switch (s) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    case SIGTSTP: return "SIGTSTP";
  }
  return "SIG";
}

// Whether the terminal writer drew anything: escape sequences reached the terminal.
bool WriterDraws(std::string_view seen) { return seen.find("\x1b[") != std::string_view::npos; }

// The end of what reached the terminal shows the cursor again after the last
// hide, and the last colour change is a reset.
void CheckTerminalRestored(const std::string& seen) {
  const auto hide = seen.rfind("\x1b[?25l");
  const auto show = seen.rfind("\x1b[?25h");
  ASSERT_NE(show, std::string::npos) << "the cursor is never shown again";
  EXPECT_TRUE(hide == std::string::npos || show > hide) << "the cursor is left hidden";
  std::string last = "none";
  for (auto at = seen.find("\x1b["); at != std::string::npos; at = seen.find("\x1b[", at + 1)) {
    const auto end = seen.find_first_not_of("0123456789;", at + 2);
    if (end != std::string::npos && seen[end] == 'm') last = seen.substr(at + 2, end - at - 2);
  }
  EXPECT_TRUE(last == "" || last == "0" || last == "39;49" || last == "0;39;49") << "last colour change: " << last;
}

// What the program wrote, before the terminal turned each LF into CR LF.
std::string WithoutOutputProcessing(std::string_view seen) {
  std::string out;
  for (size_t i = 0; i < seen.size(); ++i)
    if (!(seen.substr(i).starts_with("\r\r\n"))) out.push_back(seen[i]);
  return out;
}

class Interrupted : public ::testing::TestWithParam<std::tuple<Phase, int>> {};

TEST_P(Interrupted, EndsWithTheSignalStatusFilesWholeTerminalRestored) {
  const auto [phase, signo] = GetParam();
  ScratchDir dir;
  const std::string log = dir.File("callers.log");
  const std::string ready = dir.path() + ".ready";
  WritePhaseLog(phase, log);
  if (phase == Phase::Prompt) WriteFile(dir.File("FENLIMAR.END"), "");  // error 62, then the prompt

  ScratchDir reference;
  ASSERT_EQ(RunInProcess(reference.path(), {log}).status, 0);
  const std::string expectedList = ReadFile(reference.File("FENLIMAR.INF"));

  const Fault stall{.file = "callers.log", .op = "pread", .afterCalls = 1, .stall = ready};
  PtyChild p;
  StartOnPty(p, {.dir = dir.path(), .args = {log}, .fault = phase == Phase::Scan ? &stall : nullptr});
  ASSERT_GT(p.pid, 0);
  switch (phase) {
    case Phase::Scan: ASSERT_TRUE(WaitFor([&] { return FileExistsAt(ready); })); break;
    case Phase::Pause:
      // The marker is saved just before the pauses of about 5 s.
      ASSERT_TRUE(WaitFor([&] {
        p.ReadSome(5);
        return FileExistsAt(dir.File("FENLIMAR.END"));
      }));
      break;
    case Phase::Prompt: ASSERT_TRUE(p.ReadUntil("Hit any key to return to system")) << p.seen; break;
  }
  ::kill(p.pid, signo);
  const int status = p.Finish();
  ::unlink(ready.c_str());

  EXPECT_EQ(status, 128 + signo);
  const std::string list = ReadFile(dir.File("FENLIMAR.INF"));
  switch (phase) {
    case Phase::Scan:
      // Before its marker is saved, a run gives the list back as it found it: a first run
      // leaves none.
      EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"callers.log"}));
      break;
    case Phase::Pause:
      EXPECT_EQ(list, expectedList);
      EXPECT_EQ(ReadFile(dir.File("FENLIMAR.END")), ReadFile(reference.File("FENLIMAR.END")));
      EXPECT_EQ(StrayFilesIn(dir.path(), {"callers.log"}), std::vector<std::string>{});
      break;
    case Phase::Prompt: {
      EXPECT_TRUE(IsReportLine(WithoutOutputProcessing(p.seen), "Input past end of file")) << p.seen;
      // At a terminal the file is named too, once the screen is handed back.
      const auto named = p.seen.rfind("fenlimar: FENLIMAR.END: no line to read; nothing was changed");
      EXPECT_NE(named, std::string::npos) << p.seen;
      EXPECT_GT(named, p.seen.rfind("\x1b[?25h")) << "named before the terminal was given back";
      EXPECT_EQ(ReadFile(dir.File("FENLIMAR.END")), "");
      EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"FENLIMAR.END", "callers.log"}));
      break;
    }
  }

  // The line settings the key prompt changes are back.
  termios t{};
  ASSERT_EQ(::tcgetattr(p.master, &t), 0);
  EXPECT_NE(t.c_lflag & ICANON, 0u);
  EXPECT_NE(t.c_lflag & ECHO, 0u);

  // The screen was drawn on the terminal, and the terminal was given back.
  ASSERT_TRUE(WriterDraws(p.seen));
  CheckTerminalRestored(p.seen);

  // The next run lists each upload once.
  if (phase != Phase::Prompt) {
    ASSERT_EQ(RunInProcess(dir.path(), {log}).status, 0);
    EXPECT_TRUE(ReadFile(dir.File("FENLIMAR.INF")) == expectedList);
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         ::testing::Combine(::testing::Values(Phase::Scan, Phase::Pause, Phase::Prompt),
                                            ::testing::Values(SIGINT, SIGTERM, SIGHUP)),
                         [](const auto& info) {
                           return std::string(PhaseName(std::get<0>(info.param))) + "_" +
                                  SignalName(std::get<1>(info.param));
                         });

// Reads what the program sends to the terminal until `done` holds, for up to 10 s.
template <typename Pred>
bool ReadWhile(PtyChild& p, Pred done) {
  return WaitFor([&] {
    p.ReadSome(5);
    return done();
  });
}

bool EchoAndLinesOn(int master) {
  termios t{};
  return ::tcgetattr(master, &t) == 0 && (t.c_lflag & ICANON) != 0 && (t.c_lflag & ECHO) != 0;
}

termios SettingsOf(int master) {
  termios t{};
  ::tcgetattr(master, &t);
  return t;
}

// While the screen is up the keyboard is the run's: `held` is `given` (the terminal's own
// settings) with echo and line input off, signal keys and everything else as they were.
void ExpectKeyboardHeld(const termios& held, const termios& given) {
  EXPECT_EQ(held.c_lflag & (ICANON | ECHO), 0u) << "keys typed would reach the screen";
  EXPECT_NE(held.c_lflag & ISIG, 0u) << "Ctrl-C and Ctrl-Z must still act";
  EXPECT_EQ(held.c_lflag | ICANON | ECHO, given.c_lflag | ICANON | ECHO);
  EXPECT_EQ(held.c_oflag, given.c_oflag) << "output processing is the terminal's";
  EXPECT_EQ(held.c_iflag, given.c_iflag);
  EXPECT_EQ(held.c_cc[VINTR], given.c_cc[VINTR]);
  EXPECT_EQ(held.c_cc[VSUSP], given.c_cc[VSUSP]);
}

// Whether the terminal has the same settings as `before`, as far as a program may change them.
// What a pseudo terminal's settings are before anyone changes them: the program on one may
// already have taken its keyboard by the time the test reads it.
termios FreshTerminalSettings() {
  int master = -1, slave = -1;
  termios t{};
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
    ::tcgetattr(master, &t);
    ::close(master);
    ::close(slave);
  }
  return t;
}

bool SameSettings(const termios& a, const termios& b) {
  return a.c_lflag == b.c_lflag && a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

class Stopped : public ::testing::TestWithParam<Phase> {};

TEST_P(Stopped, CtrlZGivesTheTerminalBackAndContinuingDrawsTheScreenAgain) {
  const Phase phase = GetParam();
  ScratchDir dir;
  const std::string log = dir.File("callers.log");
  const std::string ready = dir.path() + ".ready";
  WritePhaseLog(phase, log);
  if (phase == Phase::Prompt) WriteFile(dir.File("FENLIMAR.END"), "");  // error 62, then the prompt
  const Fault stall{.file = "callers.log", .op = "pread", .afterCalls = 1, .stall = ready};
  PtyChild p;
  StartOnPtyAsJob(p, {.dir = dir.path(), .args = {log}, .fault = phase == Phase::Scan ? &stall : nullptr});
  ASSERT_GT(p.pid, 0);
  switch (phase) {
    case Phase::Scan: ASSERT_TRUE(ReadWhile(p, [&] { return FileExistsAt(ready); })); break;
    case Phase::Pause:
      // The completion window is on the terminal, whole: the screen the redraw must give back.
      ASSERT_TRUE(p.ReadUntil("Program Completed")) << p.seen;
      for (int i = 0; i < 10; ++i) p.ReadSome(10);
      break;
    case Phase::Prompt: ASSERT_TRUE(p.ReadUntil("Hit any key to return to system")) << p.seen; break;
  }
  const pid_t job = JobGroup(p);
  ASSERT_GT(job, 0);
  const termios held = SettingsOf(p.master);
  const size_t beforeStop = p.seen.size();
  ASSERT_EQ(::write(p.master, "\x1a", 1), 1);  // Ctrl-Z
  ASSERT_TRUE(ReadWhile(p, [&] { return ProcessState(job) == 'T'; })) << "not stopped";
  for (int i = 0; i < 10; ++i) p.ReadSome(10);
  const std::string shownAtStop = p.seen;

  // The shell has the terminal as it was before the program: cursor shown, plain
  // colours, line settings back, and the prompt's line below the screen.
  CheckTerminalRestored(shownAtStop);
  EXPECT_TRUE(EchoAndLinesOn(p.master));
  ExpectKeyboardHeld(held, SettingsOf(p.master));
  TerminalEmulator atStop(25, 80);
  atStop.Feed(WithoutOutputProcessing(shownAtStop));
  if (phase != Phase::Prompt) {
    EXPECT_EQ(atStop.cursorRow(), 24);
    EXPECT_EQ(atStop.cursorColumn(), 0);
  }

  ASSERT_EQ(::kill(-job, SIGCONT), 0);
  const size_t afterStop = shownAtStop.size();
  if (phase == Phase::Prompt) {
    // Continued, the key prompt is written again and waits with its own settings.
    ASSERT_TRUE(ReadWhile(p, [&] {
      return p.seen.find("Hit any key to return to system", afterStop) != std::string::npos &&
             !EchoAndLinesOn(p.master);
    })) << p.seen.substr(afterStop);
    ASSERT_EQ(::write(p.master, "k", 1), 1);
    EXPECT_EQ(p.Finish(), 1);
    return;
  }
  // Continued, the cursor is hidden again, the keyboard held again and the whole screen
  // drawn from nothing.
  ASSERT_TRUE(ReadWhile(p, [&] { return p.seen.find("\x1b[2J", afterStop) != std::string::npos; }));
  if (phase == Phase::Scan) {
    EXPECT_FALSE(EchoAndLinesOn(p.master));
  }
  for (int i = 0; i < 10; ++i) p.ReadSome(10);
  const std::string redrawn = p.seen.substr(p.seen.find("\x1b[2J", afterStop));
  if (phase == Phase::Pause) {
    TerminalEmulator beforeIt(25, 80);
    beforeIt.Feed(WithoutOutputProcessing(std::string_view(p.seen).substr(0, beforeStop)));
    TerminalEmulator again(25, 80);
    again.Feed(WithoutOutputProcessing(redrawn));
    EXPECT_EQ(again.faults().size(), 0u);
    EXPECT_EQ(Differences(ToScreen(beforeIt), again), "") << "the screen as it was before the stop";
  }
  const auto hide = p.seen.rfind("\x1b[?25l");
  EXPECT_TRUE(hide != std::string::npos && hide >= afterStop) << "the cursor is hidden again";
  EXPECT_EQ(p.Finish(), 0);
  ::unlink(ready.c_str());
}

INSTANTIATE_TEST_SUITE_P(JobControl, Stopped, ::testing::Values(Phase::Scan, Phase::Pause, Phase::Prompt),
                         [](const auto& info) { return std::string(PhaseName(info.param)); });

TEST(Quit, DumpsCoreAfterShowingTheCursorAndGivingTheKeyboardBack) {
  ScratchDir dir;
  WriteFile(dir.File("callers.log"), SampleLog());
  PtyChild p;
  StartOnPty(p, {.dir = dir.path(), .args = {dir.File("callers.log")}});
  ASSERT_TRUE(ReadWhile(p, [&] { return FileExistsAt(dir.File("FENLIMAR.END")); }));
  for (int i = 0; i < 10; ++i) p.ReadSome(10);
  ASSERT_NE(p.seen.find("\x1b[?25l"), std::string::npos);
  ASSERT_FALSE(EchoAndLinesOn(p.master)) << "the keyboard is the run's while the screen is up";
  ::kill(p.pid, SIGQUIT);
  EXPECT_EQ(p.Finish(), 128 + SIGQUIT) << "the default action, not an end of the run's own";
  CheckTerminalRestored(p.seen);
  EXPECT_TRUE(EchoAndLinesOn(p.master)) << "the line settings given back before the core dump";
}

// Signals ignored when the program starts (nohup, a job started with `&`) stay
// ignored; the others are caught. Each case holds the scan, looks at the
// dispositions, sends the signal, then lets the scan go on with SIGWINCH.
struct Disposition {
  int signo;
  bool ignoredAtStart;
  int status;  ///< the run's exit status
};

void PrintTo(const Disposition& d, std::ostream* os) {
  *os << SignalName(d.signo) << (d.ignoredAtStart ? " ignored" : "");
}

class Inherited : public ::testing::TestWithParam<Disposition> {};

TEST_P(Inherited, IgnoredSignalsStayIgnored) {
  const Disposition& d = GetParam();
  ScratchDir dir;
  const std::string log = dir.File("callers.log");
  GenerateLog(log, "--records 20000 --seed 9");
  const std::string ready = dir.path() + ".ready";
  const Fault stall{.file = "callers.log", .op = "pread", .afterCalls = 1, .stall = ready};
  Child c{.dir = dir.path(), .args = {log}, .fault = &stall};
  if (d.ignoredAtStart) c.ignoredSignals = {d.signo};
  const pid_t pid = StartChild(c);
  ASSERT_TRUE(WaitFor([&] { return FileExistsAt(ready); }));
  EXPECT_EQ(InSignalMask(pid, "SigIgn", d.signo), d.ignoredAtStart);
  EXPECT_EQ(InSignalMask(pid, "SigCgt", d.signo), !d.ignoredAtStart);
  // A write past the end of a pipe or past the file-size limit fails instead of killing.
  EXPECT_TRUE(InSignalMask(pid, "SigIgn", SIGPIPE));
  EXPECT_TRUE(InSignalMask(pid, "SigIgn", SIGXFSZ));
  ::kill(pid, d.signo);
  ::kill(pid, SIGWINCH);
  EXPECT_EQ(WaitChild(pid), d.status);
  const std::string list = ReadFile(dir.File("FENLIMAR.INF"));
  EXPECT_TRUE(EndsWithWholeLine(list));
  EXPECT_EQ(FileExistsAt(dir.File("FENLIMAR.END")), d.status == 0);
  ::unlink(CapturePath(dir.path()).c_str());
  ::unlink(ErrorCapturePath(dir.path()).c_str());
  ::unlink(ready.c_str());
}

INSTANTIATE_TEST_SUITE_P(Signals, Inherited,
                         ::testing::Values(Disposition{SIGHUP, true, 0}, Disposition{SIGINT, true, 0},
                                           Disposition{SIGTERM, true, 0}, Disposition{SIGQUIT, true, 0},
                                           Disposition{SIGTSTP, true, 0}, Disposition{SIGHUP, false, 128 + SIGHUP},
                                           Disposition{SIGINT, false, 128 + SIGINT}),
                         [](const auto& info) {
                           const Disposition& d = info.param;
                           return std::string(SignalName(d.signo)) + (d.ignoredAtStart ? "IgnoredAtStart" : "Caught");
                         });

// Ctrl-S, then an end by a signal: the terminal takes nothing, so the end waits a
// moment, starts its output again itself and hands it back whole, without a Ctrl-Q; a
// further signal meanwhile changes nothing of that.
struct BlockedCase {
  const char* name;
  bool secondSignal;  ///< another SIGTERM while the end waits
};

void PrintTo(const BlockedCase& c, std::ostream* os) { *os << c.name; }

class BlockedTerminal : public ::testing::TestWithParam<BlockedCase> {};

TEST_P(BlockedTerminal, AnEndBySignalStartsTheStoppedOutputAgainAndHandsTheTerminalBack) {
  const BlockedCase& c = GetParam();
  ScratchDir dir;
  WriteFile(dir.File("callers.log"), SampleLog());
  PtyChild p;
  StartOnPty(p, {.dir = dir.path(), .args = {dir.File("callers.log")}});
  ASSERT_TRUE(ReadWhile(p, [&] { return FileExistsAt(dir.File("FENLIMAR.END")); }));
  for (int i = 0; i < 10; ++i) p.ReadSome(10);
  // Ctrl-S: the terminal takes no more output; a resize then makes the program write.
  termios t{};
  ASSERT_EQ(::tcgetattr(p.master, &t), 0);
  ASSERT_NE(t.c_iflag & IXON, 0u);
  ASSERT_EQ(::write(p.master, "\x13", 1), 1);
  ::kill(p.pid, SIGWINCH);
  for (int i = 0; i < 20; ++i) p.ReadSome(10);
  const size_t atSignal = p.seen.size();
  ::kill(p.pid, SIGTERM);
  if (c.secondSignal) {
    for (int i = 0; i < 20; ++i) p.ReadSome(10);
    ::kill(p.pid, SIGTERM);
  }
  int status = -1;
  const bool ended = ReadWhile(p, [&] { return Exited(p, status); });
  if (!ended) ::kill(p.pid, SIGKILL);
  ASSERT_TRUE(ended) << "hung on the stopped terminal";
  EXPECT_EQ(status, 128 + SIGTERM);
  while (p.ReadSome(20)) {
    pollfd q{p.master, POLLIN, 0};
    if (::poll(&q, 1, 0) <= 0) break;
  }
  ASSERT_GT(p.seen.size(), atSignal) << "the end's bytes never came";
  const std::string end = p.seen.substr(atSignal);
  EXPECT_NE(end.find("\x1b[2J"), std::string::npos) << "the screen is drawn again whole";
  CheckTerminalRestored(p.seen);
  EXPECT_TRUE(EchoAndLinesOn(p.master));
}

INSTANTIATE_TEST_SUITE_P(Signals, BlockedTerminal,
                         ::testing::Values(BlockedCase{"OneSignal", false}, BlockedCase{"SecondSignal", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A job in the background (started with `&`, or stopped with Ctrl-Z and continued with
// `bg`) draws nothing, leaves the terminal's settings alone, shows no key prompt, does
// not stop itself at the terminal and ends by itself, the directory free for the next run.
struct BackgroundCase {
  const char* name;
  Job job;
  bool errorRun;  ///< the marker a FIFO: a report, where a terminal run would prompt
  bool tostop;    ///< the terminal stops background jobs that write to it
  bool held;      ///< held in the scan, where the settings are looked at
};

void PrintTo(const BackgroundCase& c, std::ostream* os) { *os << c.name; }

class InTheBackground : public ::testing::TestWithParam<BackgroundCase> {};

TEST_P(InTheBackground, DrawsNothingSetsNothingAndEndsByItself) {
  const BackgroundCase& c = GetParam();
  ScratchDir dir;
  const std::string log = dir.File("callers.log");
  const std::string ready = dir.path() + ".ready";
  WritePhaseLog(c.held ? Phase::Scan : Phase::Pause, log);
  if (c.errorRun) {
    ASSERT_EQ(::mkfifo(dir.File("FENLIMAR.END").c_str(), 0644), 0);
  }
  const Fault stall{.file = "callers.log", .op = "pread", .afterCalls = 1, .stall = ready};
  PtyChild p;
  StartOnPtyAsJob(p, {.dir = dir.path(), .args = {log}, .fault = c.held ? &stall : nullptr}, c.job);
  ASSERT_GT(p.pid, 0);
  // The terminal's own settings, as the program found them.
  termios own = FreshTerminalSettings();
  if (c.tostop) {
    own.c_lflag |= TOSTOP;
    ASSERT_EQ(::tcsetattr(p.master, TCSANOW, &own), 0);
  }
  size_t fromStop = 0;
  if (c.job == Job::BackgroundAfterStop) {
    // In the foreground first: the screen is up; then Ctrl-Z, and the leader's `bg`.
    ASSERT_TRUE(p.ReadUntil(c.errorRun ? "Hit any key to return to system" : "Program Completed")) << p.seen;
    ASSERT_EQ(::write(p.master, "\x1a", 1), 1);
    ASSERT_TRUE(ReadWhile(p, [&] { return EchoAndLinesOn(p.master); })) << "the keyboard was not given back";
    for (int i = 0; i < 10; ++i) p.ReadSome(10);
    fromStop = p.seen.size();
  }
  if (c.held) {
    ASSERT_TRUE(ReadWhile(p, [&] { return FileExistsAt(ready); }));
    for (int i = 0; i < 10; ++i) p.ReadSome(10);
    EXPECT_TRUE(SameSettings(SettingsOf(p.master), own)) << "the settings of a terminal that is not the run's";
    ::kill(JobPid(p), SIGWINCH);  // lets the scan go on
  }
  int status = -1;
  bool stopped = false;
  const bool ended = WaitFor([&] {
    p.ReadSome(5);
    const pid_t job = JobPid(p);
    if (job > 0 && ProcessState(job) == 'T') stopped = true;
    return Exited(p, status);
  });
  if (!ended) ::kill(-JobPid(p), SIGKILL);
  ASSERT_TRUE(ended) << "the job did not end by itself" << (stopped ? " (it is stopped)" : "");
  EXPECT_FALSE(stopped) << "stopped itself at the terminal";
  EXPECT_EQ(status, c.errorRun ? 1 : 0);
  for (int i = 0; i < 10; ++i) p.ReadSome(10);
  const std::string after = p.seen.substr(fromStop);
  EXPECT_EQ(after.find("\x1b["), std::string::npos) << "drawn from the background: " << ::testing::PrintToString(after);
  EXPECT_EQ(after.find("Hit any key"), std::string::npos);
  if (c.errorRun) {
    // The report is standard output's, which is the terminal: a job there writes it as any would.
    EXPECT_TRUE(IsReportLine(WithoutOutputProcessing(p.seen), "Path/File access error")) << p.seen;
  }
  EXPECT_TRUE(SameSettings(SettingsOf(p.master), own));
  // Nothing holds the directory: the next run is not refused.
  const RunResult next = RunChild({.dir = dir.path(), .args = {log}});
  EXPECT_EQ(next.status, c.errorRun ? 1 : 0);
  EXPECT_EQ(next.err.find("another run"), std::string::npos) << next.err;
  ::unlink(ready.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    JobControl, InTheBackground,
    ::testing::Values(BackgroundCase{"NormalRun", Job::Background, false, false, false},
                      BackgroundCase{"NormalRunHeldInTheScan", Job::Background, false, false, true},
                      BackgroundCase{"ErrorRun", Job::Background, true, false, false},
                      BackgroundCase{"ErrorRunWithTostop", Job::Background, true, true, false},
                      BackgroundCase{"StoppedInTheWindowThenBg", Job::BackgroundAfterStop, false, false, false},
                      BackgroundCase{"StoppedAtThePromptThenBg", Job::BackgroundAfterStop, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fenlimar::testing::faults
