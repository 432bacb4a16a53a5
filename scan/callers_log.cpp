#include "scan/callers_log.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "runtime/error_report.h"
#include "runtime/directory.h"
#include "runtime/file_names.h"

namespace fenlimar {
namespace {

// The window: 16,384 records (1 MiB). A forward refill keeps the records just
// before the one asked for: the scan goes back to a session's start in the block
// before (64 records), which then needs no read.
constexpr std::int64_t kWindowRecords = 16384;
constexpr std::int64_t kKeptRecords = 64;
static_assert(kKeptRecords + CallersLog::kLongestRun <= kWindowRecords);

// Page-aligned: the kernel copies into a buffer that is not even 64-byte
// aligned several times more slowly on some processors. Only the pages the
// log's size needs are ever touched.
constexpr std::align_val_t kWindowAlignment{4096};

}  // namespace

void CallersLog::FreeWindow::operator()(char* p) const { ::operator delete(p, kWindowAlignment); }

void CallersLog::Open(const Directory& base, const std::string& path, std::source_location where) {
  // The characters a file name may not hold are looked for in the path as it was
  // given: the directory the board lives in may be named anything.
  const std::string full = AbsolutePath(path.starts_with('/') ? path : base.path() + "/" + path);
  if (IsBadFileName(path) || IsBadFileName(full, FileNameRule::LengthOnly))
    RaiseErrorAbout(kBadFileName, path, "a file name may not hold control characters or \" + , : ; < = > [ ] | * ?",
                    where);
  file_ = OpenFileAt(base.fd(), path, path, OpenMode::Random, where);
  size_ = FileSize(file_, where);
  records_ = size_ / kRecordLength;
  // A record's room after it is the next records' bytes, or past the last one held a
  // room of its own.
  const auto bytes = static_cast<size_t>(std::min(records_, kWindowRecords) * kRecordLength + kRecordRoom);
  window_.reset(static_cast<char*>(::operator new(bytes, kWindowAlignment)));
  bytes_ = window_.get();
  first_ = end_ = 1;
}

const char* CallersLog::ReadOutside(std::int64_t n, std::int64_t count, std::source_location where) {
  if (n < 1 || count < 1 || count > kLongestRun || n > records_ - count + 1) RaiseError(kIllegalFunctionCall, where);
  char* const window = window_.get();
  // Back to before the window: from `n` on; else forward, keeping the records just before `n`.
  const std::int64_t newFirst = n < first_ ? n : std::max<std::int64_t>(n - kKeptRecords, 1);
  const std::int64_t newCount = std::min(kWindowRecords, records_ - newFirst + 1);
  std::int64_t reuse = 0;
  if (newFirst >= first_ && newFirst < end_) {
    reuse = std::min(end_ - newFirst, newCount);
    std::memmove(window, window + (newFirst - first_) * kRecordLength, static_cast<size_t>(reuse * kRecordLength));
  }
  // The window is empty while it is refilled, so a failed read leaves nothing stale.
  first_ = end_ = 1;
  const size_t want = static_cast<size_t>((newCount - reuse) * kRecordLength);
  char* const into = window + reuse * kRecordLength;
  const size_t got = ReadFileAt(file_, into, want, (newFirst + reuse - 1) * kRecordLength, where);
  std::memset(into + got, 0, want - got + kRecordRoom);
  first_ = newFirst;
  end_ = newFirst + newCount;
  return bytes_ + (n - first_) * kRecordLength;
}

}  // namespace fenlimar
