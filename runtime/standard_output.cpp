#include "runtime/standard_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/file_channel.h"

namespace fenlimar {
namespace {

bool g_stdinIsTerminal = false;
bool g_stdoutIsTerminal = false;

// Large: every write to a file also updates its times, and a long run
// prints millions of lines.
constexpr size_t kStdoutBufferSize = 1024 * 1024;
alignas(64) char g_buffer[kStdoutBufferSize];
size_t g_fill = 0;

// Gives 0 or the errno of the failed write.
int WriteFd(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

void InitStandardStreams() {
  g_stdinIsTerminal = ::isatty(0) == 1;
  g_stdoutIsTerminal = ::isatty(1) == 1;
  g_fill = 0;
}

bool StdoutIsTerminal() { return g_stdoutIsTerminal; }
bool StdinIsTerminal() { return g_stdinIsTerminal; }

void FlushStdout() {
  const size_t n = g_fill;
  g_fill = 0;
  if (n == 0) return;
  if (int err = WriteFd(1, g_buffer, n); err != 0) RaiseIoError(err);
}

void WriteStdout(std::string_view bytes) {
  if (bytes.size() > kStdoutBufferSize - g_fill) {
    FlushStdout();
    if (bytes.size() > kStdoutBufferSize) {
      if (int err = WriteFd(1, bytes.data(), bytes.size()); err != 0) RaiseIoError(err);
      return;
    }
  }
  std::memcpy(g_buffer + g_fill, bytes.data(), bytes.size());
  g_fill += bytes.size();
}

void WriteStdoutLine(std::string_view line) {
  // One call per printed line: a long log prints millions of them.
  if (line.size() + 2 > kStdoutBufferSize - g_fill) {
    WriteStdout(line);
    WriteStdout("\r\n");
    return;
  }
  std::memcpy(g_buffer + g_fill, line.data(), line.size());
  g_buffer[g_fill + line.size()] = '\r';
  g_buffer[g_fill + line.size() + 1] = '\n';
  g_fill += line.size() + 2;
}

char* StdoutRoom(size_t size) { return size <= kStdoutBufferSize - g_fill ? g_buffer + g_fill : nullptr; }

void CommitStdout(size_t size) { g_fill += size; }

void WriteStdoutUnchecked(std::string_view bytes) {
  const size_t n = g_fill;
  g_fill = 0;
  if (n > 0) WriteFd(1, g_buffer, n);
  WriteFd(1, bytes.data(), bytes.size());
}

}  // namespace fenlimar
