#include "runtime/standard_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/file.h"
#include "runtime/write_all.h"

namespace fenlimar {
namespace {

// Large: every write to a file also updates its times, and a long run
// prints millions of lines.
constexpr size_t kStdoutBufferSize = 1024 * 1024;

constexpr std::string_view kStdoutName = "standard output";

// Whether `c` at `at` of `bytes` goes to a terminal as it is: printable ASCII, LF, and CR
// where LF follows it.
bool ShownAsItIs(std::string_view bytes, size_t at) {
  const auto c = static_cast<unsigned char>(bytes[at]);
  if (c >= 0x20 && c < 0x7F) return true;
  if (c == '\n') return true;
  return c == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n';
}

// Whether descriptor `fd` is the journal's stream that `journalStream` names ("dev:ino", as
// the service manager sets JOURNAL_STREAM for a service whose standard error it is).
bool IsJournalStream(int fd, const char* journalStream) {
  if (journalStream == nullptr) return false;
  const std::string_view named(journalStream);
  const auto colon = named.find(':');
  if (colon == std::string_view::npos) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  const char* const end = named.data() + named.size();
  const auto [devEnd, devErr] = std::from_chars(named.data(), named.data() + colon, device);
  const auto [inoEnd, inoErr] = std::from_chars(named.data() + colon + 1, end, inode);
  if (devErr != std::errc{} || devEnd != named.data() + colon || inoErr != std::errc{} || inoEnd != end) return false;
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

}  // namespace

int StandardStreams::WriteOut(std::string_view bytes, OnSignal onSignal) const {
  if (glyphs_ == nullptr) return WriteAll(stdoutFd_, bytes, onSignal);
  std::string shown;
  shown.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (ShownAsItIs(bytes, i))
      shown += bytes[i];
    else
      shown += (*glyphs_)[static_cast<unsigned char>(bytes[i])];
  }
  return WriteAll(stdoutFd_, shown, onSignal);
}

void StandardStreams::WriteOutOrRaise(std::string_view bytes) const {
  if (int err = WriteOut(bytes, OnSignal::EndRun); err != 0) RaiseIoError(err, kStdoutName);
}

int ReopenNonBlocking(int fd) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  return ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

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

StandardStreams::StandardStreams(int stdoutFd)
    : stdoutFd_(stdoutFd),
      stdinIsTerminal_(::isatty(0) == 1),
      stdoutIsTerminal_(::isatty(stdoutFd) == 1),
      stderrIsTerminal_(::isatty(2) == 1),
      stderrIsJournal_(IsJournalStream(2, std::getenv("JOURNAL_STREAM"))) {}

void StandardStreams::WriteDiagnostic(Severity severity, std::string_view subject, std::string_view text) {
  std::string line = stderrIsJournal_ ? "<" + std::to_string(static_cast<int>(severity)) + ">" : "fenlimar: ";
  if (!subject.empty()) {
    line += subject;
    line += ": ";
  }
  line += text;
  line += '\n';
  if (stderrIsTerminal_) {
    heldDiagnostics_ += line;
    return;
  }
  [[maybe_unused]] const int ignored = WriteAll(2, line, OnSignal::Continue);
}

void StandardStreams::FlushDiagnostics() {
  if (heldDiagnostics_.empty()) return;
  // A terminal stopped with Ctrl-S takes nothing until Ctrl-Q: through a descriptor of
  // its own that does not block, the wait ends at a further signal, as the screen's does.
  const int fd = ReopenNonBlocking(2);
  [[maybe_unused]] const int ignored = WriteAll(fd >= 0 ? fd : 2, heldDiagnostics_, OnSignal::GiveUp);
  if (fd >= 0) ::close(fd);
  heldDiagnostics_.clear();
}

void StandardStreams::FlushStdout() {
  const size_t n = fill_;
  fill_ = 0;
  if (n == 0) return;
  WriteOutOrRaise({buffer_.get(), n});
}

void StandardStreams::WriteStdoutNow(std::string_view bytes) {
  FlushStdout();
  if (bytes.empty()) return;
  WriteOutOrRaise(bytes);
}

void StandardStreams::WriteStdout(std::string_view bytes) {
  if (bytes.empty()) return;
  if (bytes.size() > capacity_ - fill_) {
    FlushStdout();
    if (bytes.size() > kStdoutBufferSize) {
      WriteOutOrRaise(bytes);
      return;
    }
    if (capacity_ == 0) {
      buffer_.reset(new char[kStdoutBufferSize]);
      capacity_ = kStdoutBufferSize;
    }
  }
  std::memcpy(buffer_.get() + fill_, bytes.data(), bytes.size());
  fill_ += bytes.size();
}

void StandardStreams::WriteStdoutLine(std::string_view line) {
  // One call per printed line: a long log prints millions of them.
  if (line.size() + 2 > capacity_ - fill_) {
    WriteStdout(line);
    WriteStdout("\r\n");
    return;
  }
  char* const at = buffer_.get() + fill_;
  std::memcpy(at, line.data(), line.size());
  at[line.size()] = '\r';
  at[line.size() + 1] = '\n';
  fill_ += line.size() + 2;
}

bool StandardStreams::WriteStdoutUnchecked(std::string_view bytes) {
  const size_t n = fill_;
  fill_ = 0;
  const bool pending = n == 0 || WriteOut({buffer_.get(), n}, OnSignal::Continue) == 0;
  return WriteOut(bytes, OnSignal::Continue) == 0 && pending;
}

}  // namespace fenlimar
