#include "runtime/standard_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "runtime/file.h"
#include "runtime/write_all.h"

namespace fenlimar {
namespace {

bool g_stdinIsTerminal = false;
bool g_stdoutIsTerminal = false;
bool g_stderrIsTerminal = false;

// Large: every write to a file also updates its times, and a long run
// prints millions of lines.
constexpr size_t kStdoutBufferSize = 1024 * 1024;
alignas(64) char g_buffer[kStdoutBufferSize];
size_t g_fill = 0;
std::string g_heldDiagnostics;  // for a terminal, until the screen is handed back

constexpr std::string_view kStdoutName = "standard output";

}  // namespace

bool OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is this one.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened != fd) {
      if (opened >= 0) ::close(opened);
      return false;
    }
  }
  return true;
}

void InitStandardStreams() {
  g_stdinIsTerminal = ::isatty(0) == 1;
  g_stdoutIsTerminal = ::isatty(1) == 1;
  g_stderrIsTerminal = ::isatty(2) == 1;
  g_fill = 0;
  g_heldDiagnostics.clear();
}

bool StdoutIsTerminal() { return g_stdoutIsTerminal; }
bool StdinIsTerminal() { return g_stdinIsTerminal; }
bool StderrIsTerminal() { return g_stderrIsTerminal; }

void WriteDiagnostic(std::string_view subject, std::string_view text) {
  std::string line = "fenlimar: ";
  if (!subject.empty()) {
    line += subject;
    line += ": ";
  }
  line += text;
  line += '\n';
  if (g_stderrIsTerminal) {
    g_heldDiagnostics += line;
    return;
  }
  [[maybe_unused]] const int ignored = WriteAll(2, line, OnSignal::Continue);
}

void FlushDiagnostics() {
  if (g_heldDiagnostics.empty()) return;
  // A terminal stopped with Ctrl-S takes nothing until Ctrl-Q: through a descriptor of
  // its own that does not block, the wait ends at a further signal, as the screen's does.
  const int fd = ::open("/proc/self/fd/2", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  [[maybe_unused]] const int ignored = WriteAll(fd >= 0 ? fd : 2, g_heldDiagnostics, OnSignal::GiveUp);
  if (fd >= 0) ::close(fd);
  g_heldDiagnostics.clear();
}

namespace {

void WriteOutStdout(std::string_view bytes) {
  if (int err = WriteAll(1, bytes, OnSignal::EndRun); err != 0) RaiseIoError(err, kStdoutName);
}

}  // namespace

void FlushStdout() {
  const size_t n = g_fill;
  g_fill = 0;
  if (n == 0) return;
  WriteOutStdout({g_buffer, n});
}

void WriteStdoutNow(std::string_view bytes) {
  FlushStdout();
  if (!bytes.empty()) WriteOutStdout(bytes);
}

void WriteStdout(std::string_view bytes) {
  if (bytes.size() > kStdoutBufferSize - g_fill) {
    FlushStdout();
    if (bytes.size() > kStdoutBufferSize) {
      WriteOutStdout(bytes);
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


bool WriteStdoutUnchecked(std::string_view bytes) {
  const size_t n = g_fill;
  g_fill = 0;
  const bool pending = n == 0 || WriteAll(1, {g_buffer, n}, OnSignal::Continue) == 0;
  return WriteAll(1, bytes, OnSignal::Continue) == 0 && pending;
}

}  // namespace fenlimar
