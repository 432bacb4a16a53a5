// The write-back helper: it takes no signal meant for the run, and a finish
// waits for every ask, however the asks and the finishes interleave.
#include "runtime/write_back.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "test_support.h"

namespace fenlimar {
namespace {

using testing::ReadFile;
using testing::ScratchDir;

std::atomic<int> g_caught{0};
std::atomic<long> g_caughtBy{0};

void NoteSignal(int) {
  g_caught.fetch_add(1);
  g_caughtBy.store(::syscall(SYS_gettid));
}

bool OneCpuOnly() {
  cpu_set_t allowed;
  return ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) < 2;
}

TEST(WriteBack, ASignalForTheProcessWaitsForTheRunsOwnThread) {
  if (OneCpuOnly()) GTEST_SKIP() << "one CPU: the run starts its write-back itself, with no helper";
  ScratchDir dir;
  const std::string path = dir.File("list");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "line\r\n", 6), 6);
  WriteBack writeBack;
  writeBack.Start(fd);  // the helper is there from the first ask on
  writeBack.Finish();

  struct sigaction noted {
  }, old{};
  noted.sa_handler = NoteSignal;
  ASSERT_EQ(::sigaction(SIGUSR1, &noted, &old), 0);
  sigset_t usr1, before;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  // With the run's thread not taking it, a signal for the process goes to any
  // thread that would: the helper must not be one.
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &before), 0);
  g_caught = 0;
  ASSERT_EQ(::kill(::getpid(), SIGUSR1), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(g_caught.load(), 0) << "the helper took the signal";
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &before, nullptr), 0);
  EXPECT_EQ(g_caught.load(), 1);
  EXPECT_EQ(g_caughtBy.load(), ::syscall(SYS_gettid));
  ::sigaction(SIGUSR1, &old, nullptr);
  ::close(fd);
}

TEST(WriteBack, FinishWaitsForEveryAskOfEveryFile) {
  ScratchDir dir;
  const std::string data(64 * 1024, 'x');
  // Asks in runs of different lengths over files opened and closed in turn,
  // each closed right after a finish: a lost wake-up hangs here.
  WriteBack writeBack;
  for (int round = 0; round < 200; ++round) {
    const std::string path = dir.path() + "/f" + std::to_string(round % 3);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(fd, 0);
    for (int ask = 0; ask <= round % 5; ++ask) {
      ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
      writeBack.Start(fd);
    }
    writeBack.Finish();
    ASSERT_EQ(::close(fd), 0);
  }
  writeBack.Finish();  // with nothing asked, at once
  // Every byte written is in its file.
  for (int f = 0; f < 3; ++f) {
    const std::string bytes = ReadFile(dir.path() + "/f" + std::to_string(f));
    size_t asks = 0;
    for (int round = f; round < 200; round += 3) asks += static_cast<size_t>(round % 5 + 1);
    EXPECT_EQ(bytes.size(), asks * data.size()) << "file " << f;
  }
}

// Writes handed to the helper land at their offsets, in order, each one waited for before
// the next; a write that fails is raised once, at the next hand-over or the finish, as the
// write's own error, and the helper serves on after it.
TEST(WriteBack, WritesLandInOrderAndAFailureIsRaisedOnce) {
  ScratchDir dir;
  const std::string path = dir.File("list");
  const File file(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), path);
  ASSERT_TRUE(file.IsOpen());
  std::string want;
  WriteBack writeBack;
  // Two buffers in turn, as the list's are: each is rewritten only after the next hand-over.
  std::string buffers[2];
  for (int i = 0; i < 40; ++i) {
    std::string& b = buffers[i % 2];
    b.assign(static_cast<size_t>(1000 + i * 37), static_cast<char>('a' + i % 26));
    writeBack.Write(file, b, static_cast<std::int64_t>(want.size()), static_cast<std::int64_t>(want.size() + b.size()));
    want += b;
  }
  writeBack.FinishWrites();
  EXPECT_TRUE(ReadFile(path) == want);

  const File readOnly(::open(path.c_str(), O_RDONLY | O_CLOEXEC), path);
  ASSERT_TRUE(readOnly.IsOpen());
  int raised = 0;
  try {
    // Raised by the next hand-over; on one CPU, with no helper, by the write itself.
    writeBack.Write(readOnly, "x", 0, 1);
    writeBack.Write(file, "tail", static_cast<std::int64_t>(want.size()), static_cast<std::int64_t>(want.size()) + 4);
  } catch (const RunError& e) {
    ++raised;
    EXPECT_EQ(e.subject, path);
  }
  EXPECT_EQ(raised, 1);
  writeBack.Write(file, "tail", static_cast<std::int64_t>(want.size()), static_cast<std::int64_t>(want.size()) + 4);
  EXPECT_NO_THROW(writeBack.FinishWrites());
  EXPECT_TRUE(ReadFile(path) == want + "tail");
}

}  // namespace
}  // namespace fenlimar
