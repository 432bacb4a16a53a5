#include "runtime/write_back.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>

namespace fenlimar {
namespace {

// Statically initialised and never destroyed: the helper may still be waiting
// on them while the run exits.
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_asked = PTHREAD_COND_INITIALIZER;   // an ask is waiting
pthread_cond_t g_served = PTHREAD_COND_INITIALIZER;  // the helper is idle
// Under g_lock:
int g_fd = -1;         // the file of the ask waiting; -1: none
bool g_busy = false;   // the helper is serving an ask

void StartNow(int fd) { ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

void* Serve(void*) {
  pthread_mutex_lock(&g_lock);
  for (;;) {
    while (g_fd < 0) pthread_cond_wait(&g_asked, &g_lock);
    const int fd = g_fd;
    g_fd = -1;
    g_busy = true;
    pthread_mutex_unlock(&g_lock);
    StartNow(fd);
    pthread_mutex_lock(&g_lock);
    g_busy = false;
    if (g_fd < 0) pthread_cond_signal(&g_served);
  }
}

// The helper, with every signal blocked: a signal for the process is the run's
// own thread's to take. Its stack is small: it makes one system call. Without
// a helper the run starts the write-back itself: so it does when it may run on
// one CPU only, where a helper would only add a switch to every ask.
bool StartHelper() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) < 2) return false;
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
  pthread_mutex_lock(&g_lock);
  g_fd = fd;
  pthread_cond_signal(&g_asked);
  pthread_mutex_unlock(&g_lock);
}

void FinishWriteBack() {
  pthread_mutex_lock(&g_lock);
  while (g_fd >= 0 || g_busy) pthread_cond_wait(&g_served, &g_lock);
  pthread_mutex_unlock(&g_lock);
}

}  // namespace fenlimar
