// A fault-injection shim, preloaded under the program by the fault tests:
// makes the system calls on one named file fail as a full disk, a bad medium
// or a refused rename would, or stalls one of them until a signal comes.
//
// Configured by environment variables (the program itself reads none):
//   FAULT_SHIM_FILE         the path or part of it that names the file (e.g. FENLIMAR.INF)
//   FAULT_SHIM_OP           open, create (an open with O_CREAT), read, pread, write, pwrite,
//                           copy_file_range (the file written), fsync or rename (renameat too)
//   FAULT_SHIM_AFTER_BYTES  the reads and writes: bytes that pass before the failure; the
//                           call that crosses the limit transfers the rest, the next one fails
//   FAULT_SHIM_AFTER_CALLS  calls of the operation on the file that succeed before the failure
//   FAULT_SHIM_ERRNO        the errno of the failure (default ENOSPC for writes, else EIO)
//   FAULT_SHIM_STALL        instead of failing: create this file, then wait until a signal
//                           arrives (the call then fails with EINTR) or 30 s pass; once,
//                           later calls go through
//   FAULT_SHIM_GROW_FROM    instead of failing: append this file's bytes to the named file
//                           at the first triggered call, then let the call go through
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMaxFd = 4096;

struct Config {
  bool loaded = false;
  const char* file = nullptr;
  const char* op = "";
  long long afterBytes = 0;
  long long afterCalls = 0;
  int err = 0;
  const char* stall = nullptr;
  const char* growFrom = nullptr;
};

Config g_config;
bool g_matched[kMaxFd];
char g_paths[kMaxFd][256];
long long g_bytes = 0;
long long g_calls = 0;
bool g_grown = false;
bool g_stalled = false;

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

const Config& Conf() {
  if (!g_config.loaded) {
    g_config.loaded = true;
    g_config.file = std::getenv("FAULT_SHIM_FILE");
    if (const char* v = std::getenv("FAULT_SHIM_OP")) g_config.op = v;
    if (const char* v = std::getenv("FAULT_SHIM_AFTER_BYTES")) g_config.afterBytes = std::atoll(v);
    if (const char* v = std::getenv("FAULT_SHIM_AFTER_CALLS")) g_config.afterCalls = std::atoll(v);
    if (const char* v = std::getenv("FAULT_SHIM_ERRNO")) g_config.err = std::atoi(v);
    g_config.stall = std::getenv("FAULT_SHIM_STALL");
    g_config.growFrom = std::getenv("FAULT_SHIM_GROW_FROM");
    if (g_config.err == 0) {
      const bool writes = !std::strcmp(g_config.op, "write") || !std::strcmp(g_config.op, "pwrite");
      g_config.err = writes ? ENOSPC : EIO;
    }
  }
  return g_config;
}

bool Names(const char* path) {
  const Config& c = Conf();
  return c.file != nullptr && path != nullptr && std::strstr(path, c.file) != nullptr;
}

bool Is(const char* op) { return !std::strcmp(Conf().op, op); }

bool Watched(int fd) { return fd >= 0 && fd < kMaxFd && g_matched[fd]; }

void Track(int fd, const char* path) {
  if (fd < 0 || fd >= kMaxFd) return;
  g_matched[fd] = Names(path);
  if (g_matched[fd]) {
    std::strncpy(g_paths[fd], path, sizeof g_paths[fd] - 1);
    g_paths[fd][sizeof g_paths[fd] - 1] = '\0';
  }
}

// Waits for a signal after telling the test, through the ready file, that
// the call is under way. Gives true when a signal cut the wait short. The
// signals are held until the wait has begun: one the test sends as soon as
// the file is there would otherwise be handled before the wait, which then
// ran its whole 30 s.
bool Stall() {
  using OpenFn = int (*)(const char*, int, ...);
  static OpenFn realOpen = Next<OpenFn>("open");
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const int fd = realOpen(Conf().stall, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
  const timespec ts{30, 0};
  const bool cut = ppoll(nullptr, 0, &ts, &old) != 0 && errno == EINTR;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return cut;
}

void Grow(const char* path) {
  using OpenFn = int (*)(const char*, int, ...);
  using ReadFn = ssize_t (*)(int, void*, size_t);
  using WriteFn = ssize_t (*)(int, const void*, size_t);
  static OpenFn realOpen = Next<OpenFn>("open");
  static ReadFn realRead = Next<ReadFn>("read");
  static WriteFn realWrite = Next<WriteFn>("write");
  g_grown = true;
  const int in = realOpen(Conf().growFrom, O_RDONLY | O_CLOEXEC);
  const int out = realOpen(path, O_WRONLY | O_APPEND | O_CLOEXEC);
  char buf[8192];
  ssize_t n = 0;
  while (in >= 0 && out >= 0 && (n = realRead(in, buf, sizeof buf)) > 0) {
    if (realWrite(out, buf, static_cast<size_t>(n)) != n) break;
  }
  if (in >= 0) close(in);
  if (out >= 0) close(out);
}

enum class Verdict { Pass, Fail, Interrupted };

// One call of the configured operation on the named file: whether it goes
// through. `allowed` is how many of `count` bytes may be moved.
Verdict Decide(const char* path, size_t count, size_t& allowed) {
  allowed = count;
  if (Conf().growFrom != nullptr) {
    if (!g_grown) Grow(path);
    return Verdict::Pass;
  }
  if (g_calls < Conf().afterCalls) {
    ++g_calls;
    return Verdict::Pass;
  }
  if (Conf().stall != nullptr) {
    if (g_stalled) return Verdict::Pass;
    g_stalled = true;
    return Stall() ? Verdict::Interrupted : Verdict::Pass;
  }
  const long long left = Conf().afterBytes - g_bytes;
  if (left <= 0) return Verdict::Fail;
  if (static_cast<long long>(count) > left) allowed = static_cast<size_t>(left);
  return Verdict::Pass;
}

template <typename Call>
ssize_t Transfer(int fd, const char* op, size_t count, Call call) {
  if (!Watched(fd) || !Is(op)) return call(count);
  size_t allowed = 0;
  switch (Decide(g_paths[fd], count, allowed)) {
    case Verdict::Fail: errno = Conf().err; return -1;
    case Verdict::Interrupted: errno = EINTR; return -1;
    case Verdict::Pass: break;
  }
  const ssize_t n = call(allowed);
  if (n > 0) g_bytes += n;
  return n;
}

// Whether the fault refuses this open of `path` (errno set when it does).
bool RefusesOpen(const char* path, int flags) {
  if (!Names(path) || !(Is("open") || (Is("create") && (flags & O_CREAT) != 0))) return false;
  size_t allowed = 0;
  const Verdict v = Decide(path, 0, allowed);
  if (v == Verdict::Pass) return false;
  errno = v == Verdict::Fail ? Conf().err : EINTR;
  return true;
}

int OpenCommon(const char* name, const char* path, int flags, mode_t mode) {
  using OpenFn = int (*)(const char*, int, ...);
  static OpenFn real = Next<OpenFn>(name);
  if (RefusesOpen(path, flags)) return -1;
  const int fd = real(path, flags, mode);
  Track(fd, path);
  return fd;
}

int OpenAtCommon(const char* name, int dirfd, const char* path, int flags, mode_t mode) {
  using OpenAtFn = int (*)(int, const char*, int, ...);
  static OpenAtFn real = Next<OpenAtFn>(name);
  if (RefusesOpen(path, flags)) return -1;
  const int fd = real(dirfd, path, flags, mode);
  Track(fd, path);
  return fd;
}

mode_t ModeArg(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(ap, unsigned)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  return OpenCommon("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  return OpenCommon("open64", path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  return OpenAtCommon("openat", dirfd, path, flags, mode);
}

int close(int fd) {
  using CloseFn = int (*)(int);
  static CloseFn real = Next<CloseFn>("close");
  if (fd >= 0 && fd < kMaxFd) g_matched[fd] = false;
  return real(fd);
}

ssize_t read(int fd, void* buf, size_t count) {
  using Fn = ssize_t (*)(int, void*, size_t);
  static Fn real = Next<Fn>("read");
  return Transfer(fd, "read", count, [&](size_t n) { return real(fd, buf, n); });
}

ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  using Fn = ssize_t (*)(int, void*, size_t, off_t);
  static Fn real = Next<Fn>("pread");
  return Transfer(fd, "pread", count, [&](size_t n) { return real(fd, buf, n, offset); });
}

ssize_t pread64(int fd, void* buf, size_t count, off_t offset) { return pread(fd, buf, count, offset); }

ssize_t write(int fd, const void* buf, size_t count) {
  using Fn = ssize_t (*)(int, const void*, size_t);
  static Fn real = Next<Fn>("write");
  return Transfer(fd, "write", count, [&](size_t n) { return real(fd, buf, n); });
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
  using Fn = ssize_t (*)(int, const void*, size_t, off_t);
  static Fn real = Next<Fn>("pwrite");
  return Transfer(fd, "pwrite", count, [&](size_t n) { return real(fd, buf, n, offset); });
}

ssize_t pwrite64(int fd, const void* buf, size_t count, off_t offset) { return pwrite(fd, buf, count, offset); }

// The file named is where the bytes go.
ssize_t copy_file_range(int in, loff_t* inOffset, int out, loff_t* outOffset, size_t count, unsigned flags) {
  using Fn = ssize_t (*)(int, loff_t*, int, loff_t*, size_t, unsigned);
  static Fn real = Next<Fn>("copy_file_range");
  return Transfer(out, "copy_file_range", count,
                  [&](size_t n) { return real(in, inOffset, out, outOffset, n, flags); });
}

// A sync of a watched descriptor, failed or cut short by a signal where the fault says so;
// -1 with errno set then, 0 where it goes through.
static int RefusedSync(int fd, const char* call) {
  if (!Watched(fd) || !Is(call)) return 0;
  size_t allowed = 0;
  const Verdict v = Decide(g_paths[fd], 0, allowed);
  if (v == Verdict::Pass) return 0;
  errno = v == Verdict::Fail ? Conf().err : EINTR;
  return -1;
}

int fsync(int fd) {
  using Fn = int (*)(int);
  static Fn real = Next<Fn>("fsync");
  return RefusedSync(fd, "fsync") != 0 ? -1 : real(fd);
}

int fdatasync(int fd) {
  using Fn = int (*)(int);
  static Fn real = Next<Fn>("fdatasync");
  return RefusedSync(fd, "fdatasync") != 0 ? -1 : real(fd);
}

int rename(const char* from, const char* to) {
  using Fn = int (*)(const char*, const char*);
  static Fn real = Next<Fn>("rename");
  if (Is("rename") && (Names(from) || Names(to))) {
    size_t allowed = 0;
    const Verdict v = Decide(to, 0, allowed);
    if (v != Verdict::Pass) {
      errno = v == Verdict::Fail ? Conf().err : EINTR;
      return -1;
    }
  }
  return real(from, to);
}

// The program renames relative to its board's directory: the names are matched as rename's.
int renameat(int fromDir, const char* from, int toDir, const char* to) {
  using Fn = int (*)(int, const char*, int, const char*);
  static Fn real = Next<Fn>("renameat");
  if (Is("rename") && (Names(from) || Names(to))) {
    size_t allowed = 0;
    const Verdict v = Decide(to, 0, allowed);
    if (v != Verdict::Pass) {
      errno = v == Verdict::Fail ? Conf().err : EINTR;
      return -1;
    }
  }
  return real(fromDir, from, toDir, to);
}

}  // extern "C"
