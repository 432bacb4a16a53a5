// SIGINT, SIGTERM and SIGHUP reaching the program on a terminal during the
// scan, during the completion pause and during the key prompt: each ends
// the run with status 128 + n, the files whole, the terminal usable.
#include <gtest/gtest.h>

#include <signal.h>
#include <termios.h>

#include <tuple>

#include "tests/fault_support.h"

namespace fenlimar::testing::faults {
namespace {

enum class Phase { Scan, Pause, Prompt };

const char* PhaseName(Phase p) {
  switch (p) {
    case Phase::Scan: return "Scan";
    case Phase::Pause: return "Pause";
    case Phase::Prompt: return "Prompt";
  }
  return "";
}

const char* SignalName(int s) { return s == SIGINT ? "SIGINT" : s == SIGTERM ? "SIGTERM" : "SIGHUP"; }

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
  // The 20,000-record log is read in two windows: the run is held in the
  // second read, with the first window's lines found.
  if (phase == Phase::Scan) {
    GenerateLog(log, "--records 20000 --seed 9");
  } else {
    WriteFile(log, ReadFile(SourcePath("../shared/fixtures/callers-sample.log")));
  }
  if (phase == Phase::Prompt) WriteFile(dir.File("FENLIMAR.END"), "");  // error 62, then the prompt

  ScratchDir reference;
  ASSERT_EQ(RunInProcess(reference.path(), {log}).status, 0);
  const std::string expectedList = ReadFile(reference.File("FENLIMAR.INF"));

  const Fault stall{.file = "callers.log", .op = "pread", .afterCalls = 1, .stall = ready};
  PtyChild p;
  StartOnPty(p, {.dir = dir.path(), .args = {log}, .fault = phase == Phase::Scan ? &stall : nullptr});
  ASSERT_GT(p.pid, 0);
  switch (phase) {
    case Phase::Scan:
      ASSERT_TRUE(WaitFor([&] { return FileExistsAt(ready); }));
      break;
    case Phase::Pause:
      // The marker is saved just before the pauses of about 5 s.
      ASSERT_TRUE(WaitFor([&] {
        p.ReadSome(5);
        return FileExistsAt(dir.File("FENLIMAR.END"));
      }));
      break;
    case Phase::Prompt:
      ASSERT_TRUE(p.ReadUntil("Hit any key to return to system")) << p.seen;
      break;
  }
  ::kill(p.pid, signo);
  const int status = p.Finish();
  ::unlink(ready.c_str());

  EXPECT_EQ(status, 128 + signo);
  const std::string list = ReadFile(dir.File("FENLIMAR.INF"));
  switch (phase) {
    case Phase::Scan:
      // Before its marker is saved, a run gives the list back as it found it.
      EXPECT_EQ(list, "");
      EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"FENLIMAR.INF", "callers.log"}));
      break;
    case Phase::Pause:
      EXPECT_EQ(list, expectedList);
      EXPECT_EQ(ReadFile(dir.File("FENLIMAR.END")), ReadFile(reference.File("FENLIMAR.END")));
      EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"FENLIMAR.END", "FENLIMAR.INF", "callers.log"}));
      break;
    case Phase::Prompt:
      EXPECT_TRUE(IsReportLine(WithoutOutputProcessing(p.seen), "Input past end of file")) << p.seen;
      EXPECT_EQ(ReadFile(dir.File("FENLIMAR.END")), "");
      EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"FENLIMAR.END", "callers.log"}));
      break;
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

}  // namespace
}  // namespace fenlimar::testing::faults
