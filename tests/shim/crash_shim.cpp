// A crash shim, preloaded under the program by the crash tests: ends the
// process at the N-th call that changes a file, as SIGKILL or a power cut
// would, and keeps what a power cut would have left on the disk.
//
// The calls counted, in the order the program makes them: write, pwrite and
// copy_file_range to a regular file other than standard output and error,
// ftruncate, fsync, fdatasync, rename, renameat, renameat2, link, linkat,
// unlink, unlinkat and fchmod. (Standard output is written at the frames a
// clock paces, which would make the count depend on the machine's load.)
//
// Configured by environment variables (the program itself reads none):
//   CRASH_SHIM_AT       N: the process ends with _exit(137) instead of making the N-th call
//   CRASH_SHIM_HALF     1: a write or copy at the N-th call moves the first half of its bytes
//                       first (a write the end cuts short)
//   CRASH_SHIM_COUNT    a file: at the process's exit, the number of calls counted goes there
//   CRASH_SHIM_TRACE    a file: each counted call's number and name are added to it
//   CRASH_SHIM_DIRS     directories (':' between them) whose durable state is kept
//   CRASH_SHIM_STORE    where it is kept: for directory k, "dir<k>.list" holds its entries as
//                       the last sync of it (or the start) left them, a line each,
//                       "F<TAB>key<TAB>name" or "L<TAB>name<TAB>target"; and "key" files the
//                       content of each file as its last fsync (or the start) left it. A file
//                       never synced since it was made has no content file: a power cut leaves
//                       it empty.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using WriteFn = ssize_t (*)(int, const void*, size_t);
using ReadFn = ssize_t (*)(int, void*, size_t);
using OpenFn = int (*)(const char*, int, ...);

struct Tracked {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
};

struct State {
  bool loaded = false;
  long long at = 0;
  bool half = false;
  const char* countFile = nullptr;
  const char* traceFile = nullptr;
  const char* store = nullptr;
  std::vector<Tracked> dirs;
  long long calls = 0;
  bool inside = false;  // the shim's own calls go straight through
};

State g;

std::string Key(dev_t device, ino_t inode) {
  return std::to_string(static_cast<unsigned long long>(device)) + "-" +
         std::to_string(static_cast<unsigned long long>(inode));
}

void WriteWhole(const std::string& path, const std::string& bytes) {
  static OpenFn realOpen = Next<OpenFn>("open");
  static WriteFn realWrite = Next<WriteFn>("write");
  const std::string temp = path + ".part";
  const int fd = realOpen(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n = realWrite(fd, bytes.data() + at, bytes.size() - at);
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  ::close(fd);
  using RenameFn = int (*)(const char*, const char*);
  static RenameFn realRename = Next<RenameFn>("rename");
  realRename(temp.c_str(), path.c_str());
}

// What the open file `fd` holds now becomes its durable content.
void KeepContent(int fd, const struct stat& st) {
  static OpenFn realOpen = Next<OpenFn>("open");
  static ReadFn realRead = Next<ReadFn>("read");
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const int in = realOpen(self.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return;
  std::string bytes;
  char buf[65536];
  for (ssize_t n; (n = realRead(in, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<size_t>(n));
  ::close(in);
  WriteWhole(std::string(g.store) + "/" + Key(st.st_dev, st.st_ino), bytes);
}

// The entries of tracked directory `k` as they are now become its durable entries.
void KeepEntries(size_t k) {
  DIR* d = ::opendir(g.dirs[k].path.c_str());
  if (d == nullptr) return;
  std::string list;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = g.dirs[k].path + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
      if (n > 0) list += "L\t" + name + "\t" + std::string(target, static_cast<size_t>(n)) + "\n";
    } else if (S_ISREG(st.st_mode)) {
      list += "F\t" + Key(st.st_dev, st.st_ino) + "\t" + name + "\n";
    }
  }
  ::closedir(d);
  WriteWhole(std::string(g.store) + "/dir" + std::to_string(k) + ".list", list);
}

// At the start everything on the disk is durable: the tracked directories' entries, and
// the content of every file they hold or link to.
void KeepEverything() {
  static OpenFn realOpen = Next<OpenFn>("open");
  for (size_t k = 0; k < g.dirs.size(); ++k) {
    KeepEntries(k);
    DIR* d = ::opendir(g.dirs[k].path.c_str());
    if (d == nullptr) continue;
    while (dirent* e = ::readdir(d)) {
      const std::string path = g.dirs[k].path + "/" + e->d_name;
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      const int fd = realOpen(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      KeepContent(fd, st);
      ::close(fd);
    }
    ::closedir(d);
  }
}

void Load() {
  if (g.loaded) return;
  g.loaded = true;
  g.inside = true;
  if (const char* v = std::getenv("CRASH_SHIM_AT")) g.at = std::atoll(v);
  if (const char* v = std::getenv("CRASH_SHIM_HALF")) g.half = std::strcmp(v, "1") == 0;
  g.countFile = std::getenv("CRASH_SHIM_COUNT");
  g.traceFile = std::getenv("CRASH_SHIM_TRACE");
  g.store = std::getenv("CRASH_SHIM_STORE");
  if (const char* v = std::getenv("CRASH_SHIM_DIRS"); v != nullptr && g.store != nullptr) {
    std::string all = v;
    for (size_t from = 0; from <= all.size();) {
      const size_t colon = std::min(all.find(':', from), all.size());
      Tracked t{all.substr(from, colon - from)};
      struct stat st {};
      if (!t.path.empty() && ::stat(t.path.c_str(), &st) == 0) {
        t.device = st.st_dev;
        t.inode = st.st_ino;
        g.dirs.push_back(t);
      }
      from = colon + 1;
    }
    KeepEverything();
  }
  g.inside = false;
}

__attribute__((constructor)) void Start() { Load(); }

__attribute__((destructor)) void Finish() {
  if (g.countFile == nullptr) return;
  g.inside = true;
  WriteWhole(g.countFile, std::to_string(g.calls) + "\n");
}

bool IsCountedFile(int fd) {
  struct stat st {};
  return fd > 2 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Counts one call, `what`; gives true when it is the one the process ends at.
bool EndsHere(const char* what, int fd = -1, const char* path = nullptr) {
  Load();
  if (g.inside) return false;
  ++g.calls;
  if (g.traceFile != nullptr) {
    static OpenFn realOpen = Next<OpenFn>("open");
    static WriteFn realWrite = Next<WriteFn>("write");
    std::string line = std::to_string(g.calls) + " " + what;
    if (fd >= 0) {
      char target[4096];
      const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
      if (n > 0) line += " " + std::string(target, static_cast<size_t>(n));
    }
    if (path != nullptr) line += std::string(" ") + path;
    line += "\n";
    const int trace = realOpen(g.traceFile, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (trace >= 0) {
      realWrite(trace, line.data(), line.size());
      ::close(trace);
    }
  }
  return g.at > 0 && g.calls == g.at;
}

[[noreturn]] void End() { ::_exit(137); }

// A write or copy of `count` bytes: `move(n)` moves n of them.
template <typename Move>
ssize_t Transfer(const char* what, int fd, size_t count, Move move) {
  if (!IsCountedFile(fd) || !EndsHere(what, fd)) return move(count);
  if (g.half && count >= 2) move(count / 2);
  End();
}

// A call that changes a file otherwise.
template <typename Call>
auto Change(const char* what, int fd, const char* path, Call call) {
  if (EndsHere(what, fd, path)) End();
  return call();
}

void AfterSync(int fd) {
  if (g.inside || g.store == nullptr) return;
  g.inside = true;
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    if (S_ISREG(st.st_mode)) KeepContent(fd, st);
    if (S_ISDIR(st.st_mode))
      for (size_t k = 0; k < g.dirs.size(); ++k)
        if (g.dirs[k].device == st.st_dev && g.dirs[k].inode == st.st_ino) KeepEntries(k);
  }
  g.inside = false;
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* buf, size_t count) {
  static WriteFn real = Next<WriteFn>("write");
  return Transfer("write", fd, count, [&](size_t n) { return real(fd, buf, n); });
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
  using Fn = ssize_t (*)(int, const void*, size_t, off_t);
  static Fn real = Next<Fn>("pwrite");
  return Transfer("pwrite", fd, count, [&](size_t n) { return real(fd, buf, n, offset); });
}

ssize_t pwrite64(int fd, const void* buf, size_t count, off_t offset) { return pwrite(fd, buf, count, offset); }

ssize_t copy_file_range(int in, loff_t* inOffset, int out, loff_t* outOffset, size_t count, unsigned flags) {
  using Fn = ssize_t (*)(int, loff_t*, int, loff_t*, size_t, unsigned);
  static Fn real = Next<Fn>("copy_file_range");
  return Transfer("copy_file_range", out, count,
                  [&](size_t n) { return real(in, inOffset, out, outOffset, n, flags); });
}

int ftruncate(int fd, off_t length) {
  using Fn = int (*)(int, off_t);
  static Fn real = Next<Fn>("ftruncate");
  return Change("ftruncate", fd, nullptr, [&] { return real(fd, length); });
}

int ftruncate64(int fd, off_t length) { return ftruncate(fd, length); }

int fsync(int fd) {
  using Fn = int (*)(int);
  static Fn real = Next<Fn>("fsync");
  const int r = Change("fsync", fd, nullptr, [&] { return real(fd); });
  if (r == 0) AfterSync(fd);
  return r;
}

int fdatasync(int fd) {
  using Fn = int (*)(int);
  static Fn real = Next<Fn>("fdatasync");
  const int r = Change("fdatasync", fd, nullptr, [&] { return real(fd); });
  if (r == 0) AfterSync(fd);
  return r;
}

int rename(const char* from, const char* to) {
  using Fn = int (*)(const char*, const char*);
  static Fn real = Next<Fn>("rename");
  return Change("rename", -1, to, [&] { return real(from, to); });
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  using Fn = int (*)(int, const char*, int, const char*);
  static Fn real = Next<Fn>("renameat");
  return Change("renameat", -1, to, [&] { return real(fromDir, from, toDir, to); });
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  using Fn = int (*)(int, const char*, int, const char*, unsigned);
  static Fn real = Next<Fn>("renameat2");
  return Change("renameat2", -1, to, [&] { return real(fromDir, from, toDir, to, flags); });
}

int link(const char* from, const char* to) {
  using Fn = int (*)(const char*, const char*);
  static Fn real = Next<Fn>("link");
  return Change("link", -1, to, [&] { return real(from, to); });
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  using Fn = int (*)(int, const char*, int, const char*, int);
  static Fn real = Next<Fn>("linkat");
  return Change("linkat", -1, to, [&] { return real(fromDir, from, toDir, to, flags); });
}

int unlink(const char* path) {
  using Fn = int (*)(const char*);
  static Fn real = Next<Fn>("unlink");
  return Change("unlink", -1, path, [&] { return real(path); });
}

int unlinkat(int dir, const char* path, int flags) {
  using Fn = int (*)(int, const char*, int);
  static Fn real = Next<Fn>("unlinkat");
  return Change("unlinkat", -1, path, [&] { return real(dir, path, flags); });
}

int fchmod(int fd, mode_t mode) {
  using Fn = int (*)(int, mode_t);
  static Fn real = Next<Fn>("fchmod");
  return Change("fchmod", fd, nullptr, [&] { return real(fd, mode); });
}

}  // extern "C"
