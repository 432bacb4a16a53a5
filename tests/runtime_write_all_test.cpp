// The one write loop, where the other tests do not reach it: its waits for a
// descriptor that takes nothing, and what cuts them short.
#include "runtime/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "runtime/signals.h"

namespace fenlimar {
namespace {

// Everything left to read on the non-blocking `fd`.
std::string ReadAvailable(int fd) {
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  return got;
}

TEST(WriteAll, GivingUpLeavesWhatFittedAndNothingMore) {
  InstallSignalHandlers();
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  const int capacity = ::fcntl(fds[1], F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  const std::string bytes(static_cast<size_t>(capacity) * 4, 'x');
  // An ending signal already pending: the first wait for the reader is given up.
  ASSERT_EQ(::raise(SIGTERM), 0);
  EXPECT_EQ(WriteAll(fds[1], bytes, OnSignal::GiveUp), EINTR);
  EXPECT_EQ(ReadAvailable(fds[0]), bytes.substr(0, static_cast<size_t>(capacity)));
  // Where nothing has to be waited for, a pending signal changes nothing.
  EXPECT_EQ(WriteAll(fds[1], "after", OnSignal::GiveUp), 0);
  EXPECT_EQ(ReadAvailable(fds[0]), "after");
  ClearPendingSignal();
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(WriteAll, WithoutASignalWaitsForAReaderAsLongAsItTakes) {
  InstallSignalHandlers();
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  const int capacity = ::fcntl(fds[1], F_GETPIPE_SZ);
  const std::string bytes(static_cast<size_t>(capacity) * 3, 'y');
  std::string got;
  const pthread_t writer = ::pthread_self();
  std::thread reader([&] {
    // Longer than the write's steps: the writer waits through several of them, and a
    // signal that ends nothing comes in the midst of them.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ::pthread_kill(writer, SIGWINCH);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::fcntl(fds[0], F_SETFL, 0);
    char buf[4096];
    while (got.size() < bytes.size()) {
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
  });
  EXPECT_EQ(WriteAll(fds[1], bytes, OnSignal::GiveUp), 0);
  reader.join();
  EXPECT_TRUE(got == bytes) << got.size() << " of " << bytes.size();
  ClearPendingSignal();
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace fenlimar
