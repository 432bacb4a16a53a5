#include "runtime/write_back.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdint>

namespace fenlimar {
namespace {

// Plain atomics, which outlive exit(): the helper may still be waiting on them then.
std::atomic<int> g_fd{-1};
std::atomic<std::uint32_t> g_asked{0};   // asks made
std::atomic<std::uint32_t> g_served{0};  // asks served, up to g_asked

void StartNow(int fd) { ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

void* Serve(void*) {
  std::uint32_t served = 0;
  for (;;) {
    g_asked.wait(served);
    const std::uint32_t asked = g_asked.load();
    StartNow(g_fd.load());
    served = asked;
    g_served.store(served);
    g_served.notify_all();
  }
}

// The helper, with every signal blocked: a signal for the process is the run's
// own thread's to take. Its stack is small, it calls one system call. Without a
// helper the run starts the write-back itself.
bool StartHelper() {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t helper;
  const bool started = pthread_create(&helper, &attr, Serve, nullptr) == 0;
  pthread_attr_destroy(&attr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return started;
}

}  // namespace

void StartWriteBack(int fd) {
  static const bool haveHelper = StartHelper();
  if (!haveHelper) {
    StartNow(fd);
    return;
  }
  g_fd.store(fd);
  g_asked.fetch_add(1);
  g_asked.notify_one();
}

void FinishWriteBack() {
  const std::uint32_t asked = g_asked.load();
  for (std::uint32_t served = g_served.load(); served != asked; served = g_served.load()) g_served.wait(served);
}

}  // namespace fenlimar
