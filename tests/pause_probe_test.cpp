// The clock pauses (on the test clock) and FileExistsAt, the command line's look at the log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/directory.h"
#include "runtime/file.h"
#include "screen/pause.h"
#include "tests/fake_clock.h"
#include "tests/test_support.h"

namespace fenlimar::testing {
namespace {

TEST(Pause, WaitsTheTicksAsked) {
  struct Case {
    int n;
    std::int64_t startTick;
    std::int64_t ticks;
  } cases[] = {
      {2, 1000, 36},       {3, 1000, 54}, {-1, 5, 1179630},  // only the low 16 bits of the argument count
      {1, 0xFFFFFFF0, 18},                                   // the target carries past 16 and 32 bits
      {65536 + 2, 0, 36},
  };
  for (const auto& c : cases) {
    TestClock() = FakeClock{};
    TestClock().ticks = c.startTick;
    TestScreen t;
    PauseSeconds(t.screen(), c.n);
    EXPECT_EQ(TestClock().ticks - c.startTick, c.ticks) << c.n;
  }
}

TEST(Pause, ZeroReturnsWithoutReadingTheClock) {
  TestClock() = FakeClock{};
  TestScreen t;
  PauseSeconds(t.screen(), 0);
  PauseSeconds(t.screen(), 65536);
  EXPECT_EQ(TestClock().reads, 0);
  EXPECT_EQ(TestClock().ticksSlept, 0);
}

TEST(FileProbe, TellsWhetherAFileCanBeOpenedForReading) {
  ScratchDir dir;
  WriteFile(dir.File("data"), "x");
  WriteFile(dir.File("empty"), "");
  ::mkdir(dir.File("sub").c_str(), 0755);
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0644), 0);
  struct Case {
    std::string name;
    bool exists;
  } cases[] = {
      {dir.File("data"), true},
      {dir.File("empty"), true},
      {dir.File("data") + std::string(1, '\0') + "garbage", true},  // bytes after the NUL do not count
      {"/dev/null", true},                                          // a device reads by record number
      {dir.File("missing"), false},
      {dir.File("nodir/data"), false},
      {dir.File("sub"), false},
      {dir.File("fifo"), false},
      {std::string(1, '\0') + dir.File("data"), false},
  };
  struct stat before {};
  ::stat(dir.File("data").c_str(), &before);
  for (const auto& c : cases) EXPECT_EQ(::fenlimar::FileExistsAt(AT_FDCWD, c.name), c.exists) << c.name;
  // A relative name is looked for in the directory given, not in the current one.
  const Directory here(dir.path());
  EXPECT_TRUE(::fenlimar::FileExistsAt(here.fd(), "data"));
  EXPECT_FALSE(::fenlimar::FileExistsAt(here.fd(), "sub"));
  EXPECT_FALSE(::fenlimar::FileExistsAt(AT_FDCWD, "data"));
  struct stat after {};
  ::stat(dir.File("data").c_str(), &after);
  EXPECT_EQ(ReadFile(dir.File("data")), "x");
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST(FinishedRun, PausesTwoAndThreeSecondsOnTheCompletionWindowOnlyWhenItIsSeen) {
  ScratchDir dir;
  const int screen = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(screen, 0);
  struct Case {
    const char* name;
    std::string log;
    int terminalFd;
    std::int64_t ticks;
  } const cases[] = {
      {"finished on a screen", Records({"     A from KC", "A on at 01-01-90"}), screen, 36 + 54},
      // Nothing is drawn anywhere (cron, a service): nobody could see the window.
      {"finished without a screen", Records({"     A from KC", "A on at 01-01-90"}), -1, 0},
      // An unclosed session ends the run without the window and its pauses.
      {"session still open", Records({"     A from KC"}), screen, 0},
  };
  for (const Case& c : cases) {
    WriteFile(dir.File("c.log"), c.log);
    TestClock() = FakeClock{};
    ASSERT_EQ(RunInProcess(dir.path(), {"c.log"}, c.terminalFd).status, 0) << c.name;
    EXPECT_EQ(TestClock().ticksSlept, c.ticks) << c.name;
  }
  ::close(screen);
}

}  // namespace
}  // namespace fenlimar::testing
