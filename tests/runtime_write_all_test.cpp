// The one write loop, where the other tests do not reach it: a bound on its waits.
#include "runtime/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace fenlimar {
namespace {

TEST(WriteAll, PatienceGivesUpOnAReaderThatNeverReads) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  const int capacity = ::fcntl(fds[1], F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  const std::string bytes(static_cast<size_t>(capacity) * 4, 'x');
  EXPECT_EQ(WriteAll(fds[1], bytes, OnSignal::Continue, 200), EAGAIN);
  // What fitted went in, in order; nothing more was written.
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(got, bytes.substr(0, static_cast<size_t>(capacity)));
  // Once there is room again, a write goes through.
  EXPECT_EQ(WriteAll(fds[1], "after", OnSignal::Continue, 200), 0);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace fenlimar
