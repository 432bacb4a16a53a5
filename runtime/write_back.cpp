/*
 * Passes a descriptor to a lazily made thread through one slot, fd_, guarded by lock_. Start fills
 * the slot, Serve empties it and makes the system call with the lock released, and Finish waits
 * until the slot is empty and the helper idle. helper_ is read and set without the lock, so one
 * thread must make all the calls on an object.
 */
#include "runtime/write_back.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>

namespace fenlimar {
namespace {

// Offset 0 with length 0 covers the file to its end.
void StartNow(int fd) { ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

}  // namespace

void* WriteBack::Serve(void* self) {
  WriteBack& w = *static_cast<WriteBack*>(self);
  pthread_mutex_lock(&w.lock_);
  for (;;) {
    while (w.fd_ < 0 && !w.ending_) pthread_cond_wait(&w.asked_, &w.lock_);
    if (w.fd_ < 0) break;  // ending, and nothing left to serve
    const int fd = w.fd_;
    w.fd_ = -1;
    // Set before the lock is released: otherwise Finish could find the slot empty and let the
    // descriptor be closed during the call.
    w.busy_ = true;
    pthread_mutex_unlock(&w.lock_);
    StartNow(fd);
    pthread_mutex_lock(&w.lock_);
    w.busy_ = false;
    if (w.fd_ < 0) pthread_cond_broadcast(&w.served_);
  }
  pthread_mutex_unlock(&w.lock_);
  return nullptr;
}

// The helper, with every signal blocked: a signal for the process is the run's
// own thread's to take. Its stack is small: it makes one system call.
bool WriteBack::MakeHelper() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) < 2) return false;
  sigset_t all, old;
  sigfillset(&all);
  // A new thread inherits its creator's mask, so the signals are blocked before it is made.
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  const bool made = pthread_create(&thread_, &attr, Serve, this) == 0;
  pthread_attr_destroy(&attr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return made;
}

WriteBack::~WriteBack() {
  if (helper_ == Helper::Running) {
    pthread_mutex_lock(&lock_);
    ending_ = true;
    pthread_cond_signal(&asked_);
    pthread_mutex_unlock(&lock_);
    pthread_join(thread_, nullptr);
  }
  pthread_cond_destroy(&served_);
  pthread_cond_destroy(&asked_);
  pthread_mutex_destroy(&lock_);
}

void WriteBack::Start(int fd) {
  if (helper_ == Helper::NotYet) helper_ = MakeHelper() ? Helper::Running : Helper::None;
  if (helper_ == Helper::None) {
    StartNow(fd);
    return;
  }
  pthread_mutex_lock(&lock_);
  // Two asks made before the helper wakes end in one call.
  fd_ = fd;
  pthread_cond_signal(&asked_);
  pthread_mutex_unlock(&lock_);
}

void WriteBack::Finish() {
  if (helper_ != Helper::Running) return;
  pthread_mutex_lock(&lock_);
  while (fd_ >= 0 || busy_) pthread_cond_wait(&served_, &lock_);
  pthread_mutex_unlock(&lock_);
}

}  // namespace fenlimar
