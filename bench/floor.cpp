// The floor of fenlimar's job: what a run costs that reads the callers log
// once, as cat does, and writes the bytes a run writes (the upload list and
// the same lines on standard output) in 1 MiB writes, scanning nothing.
//
//   fenlimar_floor [--sync] LOG LIST
//
// LIST is a finished run's upload list; its bytes are appended to
// FENLIMAR.INF in the current directory and written to standard output,
// spread over the read of the log as a run spreads them. The list is mapped
// (populated at once, the cheapest way in), not read, so the only copies are
// the kernel's: one from the log, one into each output. With LIST empty ("")
// it only reads, like cat LOG > /dev/null. With --sync, FENLIMAR.INF is
// fsync'd before the exit: the floor of a job whose list must outlive a crash,
// as fenlimar's does (its marker, a file of a few bytes, is left out).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kReadSize = 128 * 1024;  // cat's buffer
constexpr size_t kWriteSize = 1024 * 1024;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fenlimar_floor: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail("write");
    data += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool sync = argc > 1 && std::strcmp(argv[1], "--sync") == 0;
  if (sync) {
    --argc;
    ++argv;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: fenlimar_floor [--sync] LOG LIST\n");
    return 2;
  }
  const int log = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (log < 0) Fail(argv[1]);
  struct stat logStat {};
  if (::fstat(log, &logStat) != 0) Fail(argv[1]);
  const auto logSize = static_cast<std::uint64_t>(logStat.st_size);

  const char* list = nullptr;
  std::uint64_t listSize = 0;
  int out = -1;
  if (argv[2][0] != '\0') {
    const int fd = ::open(argv[2], O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) Fail(argv[2]);
    listSize = static_cast<std::uint64_t>(st.st_size);
    if (listSize > 0) {
      void* map = ::mmap(nullptr, listSize, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
      if (map == MAP_FAILED) Fail("mmap");
      list = static_cast<const char*>(map);
    }
    ::close(fd);
    out = ::open("FENLIMAR.INF", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0) Fail("FENLIMAR.INF");
  }

  // Page-aligned like cat's buffer: the kernel copies into a misaligned one more slowly.
  char* buf = static_cast<char*>(std::aligned_alloc(4096, kReadSize));
  if (buf == nullptr) Fail("aligned_alloc");
  std::uint64_t readBytes = 0, written = 0;
  for (;;) {
    const ssize_t n = ::read(log, buf, kReadSize);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("read");
    if (n == 0) break;
    readBytes += static_cast<std::uint64_t>(n);
    // The output due by this point of the log, in whole 1 MiB writes.
    const std::uint64_t due = logSize == 0 ? listSize : listSize * std::min(readBytes, logSize) / logSize;
    while (due - written >= kWriteSize) {
      WriteAll(1, list + written, kWriteSize);
      WriteAll(out, list + written, kWriteSize);
      written += kWriteSize;
    }
  }
  if (written < listSize) {
    WriteAll(1, list + written, listSize - written);
    WriteAll(out, list + written, listSize - written);
  }
  if (sync && out >= 0 && ::fsync(out) != 0) Fail("fsync FENLIMAR.INF");
  return 0;
}
