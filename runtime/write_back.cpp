#include "runtime/write_back.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

namespace fenlimar {
namespace {

constexpr std::int64_t kSyncEveryBytes = 16 * 1024 * 1024;
constexpr std::int64_t kSyncEveryNs = 50'000'000;

std::int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Offset 0 with length 0 covers the file to its end.
void StartNow(int fd) { ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

// A Write's bytes to its file: through `direct` where one is given.
void WriteThrough(DirectWriter* direct, const File& f, std::string_view bytes, std::int64_t offset) {
  if (direct != nullptr)
    direct->WriteAt(f, bytes, offset);
  else
    WriteFileAt(f, bytes, offset);
}

// Serves one ask: a sync of the data where one is due, else the start of a write-back. A
// failed sync is not looked at here: the run's own sync at its end reports it.
void ServeAsk(int fd, std::int64_t written, std::int64_t& syncedAt, std::int64_t& syncedNs) {
  if (written >= 0 && written - syncedAt >= kSyncEveryBytes) {
    const std::int64_t now = NowNs();
    if (now - syncedNs >= kSyncEveryNs) {
      syncedAt = written;
      syncedNs = now;
      ::fdatasync(fd);
      return;
    }
  }
  StartNow(fd);
}

}  // namespace

void* WriteBack::Serve(void* self) {
  WriteBack& w = *static_cast<WriteBack*>(self);
  pthread_mutex_lock(&w.lock_);
  for (;;) {
    while (w.fd_ < 0 && !w.ending_) pthread_cond_wait(&w.asked_, &w.lock_);
    if (w.fd_ < 0) break;  // ending, and nothing left to serve
    const int fd = w.fd_;
    const std::int64_t written = w.written_;
    const File* file = w.file_;
    DirectWriter* direct = w.direct_;
    const std::string_view bytes = w.bytes_;
    const StdoutShare out = w.out_;
    const std::int64_t offset = w.offset_;
    w.fd_ = -1;
    w.file_ = nullptr;
    w.direct_ = nullptr;
    w.out_ = {};
    w.busy_ = true;
    pthread_mutex_unlock(&w.lock_);
    std::optional<RunError> failure;
    if (file != nullptr) {
      try {
        if (!out.bytes.empty()) out.streams->WriteStdoutShare(out.bytes);
        WriteThrough(direct, *file, bytes, offset);
      } catch (const RunError& e) {
        failure = e;
      }
    }
    if (!failure) ServeAsk(fd, written, w.syncedAt_, w.syncedNs_);
    pthread_mutex_lock(&w.lock_);
    if (failure) w.failure_ = std::move(failure);
    w.busy_ = false;
    if (w.fd_ < 0) pthread_cond_broadcast(&w.served_);
  }
  pthread_mutex_unlock(&w.lock_);
  return nullptr;
}

// The helper, with every signal blocked: a signal for the process is the run's
// own thread's to take. Its stack is small: it makes a few system calls.
bool WriteBack::MakeHelper(bool onOneCpuToo) {
  cpu_set_t allowed;
  if (!onOneCpuToo && sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) < 2) return false;
  sigset_t all, old;
  sigfillset(&all);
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

void WriteBack::Start(int fd) { StartDurable(fd, -1); }

void WriteBack::StartDurable(int fd, std::int64_t written) {
  if (helper_ == Helper::NotYet) helper_ = MakeHelper(false) ? Helper::Running : Helper::None;
  if (helper_ == Helper::None) {
    // On one CPU a sync here would stall the scan itself: the write-back alone.
    StartNow(fd);
    return;
  }
  pthread_mutex_lock(&lock_);
  fd_ = fd;
  written_ = written;
  pthread_cond_signal(&asked_);
  pthread_mutex_unlock(&lock_);
}

void WriteBack::Finish() {
  if (helper_ != Helper::Running) return;
  pthread_mutex_lock(&lock_);
  while (fd_ >= 0 || busy_) pthread_cond_wait(&served_, &lock_);
  pthread_mutex_unlock(&lock_);
}

void WriteBack::FinishWrites() {
  Finish();
  if (!failure_) return;
  const RunError failure = std::move(*failure_);
  failure_.reset();
  throw failure;
}

void WriteBack::Write(const File& f, std::string_view bytes, std::int64_t offset, std::int64_t written, StdoutShare out,
                      DirectWriter* direct) {
  FinishWrites();
  if (helper_ == Helper::NotYet)
    helper_ = MakeHelper(direct != nullptr && direct->IsOpen() && bytes.size() >= DirectWriter::kMinimum)
                  ? Helper::Running
                  : Helper::None;
  if (helper_ == Helper::None) {
    if (!out.bytes.empty()) out.streams->WriteStdoutShare(out.bytes);
    WriteThrough(direct, f, bytes, offset);
    StartNow(f.fd());
    return;
  }
  pthread_mutex_lock(&lock_);
  fd_ = f.fd();
  written_ = written;
  file_ = &f;
  direct_ = direct;
  bytes_ = bytes;
  offset_ = offset;
  out_ = out;
  pthread_cond_signal(&asked_);
  pthread_mutex_unlock(&lock_);
}

}  // namespace fenlimar
