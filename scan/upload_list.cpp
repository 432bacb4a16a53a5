#include "scan/upload_list.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "runtime/error_report.h"
#include "runtime/file_names.h"
#include "runtime/signals.h"
#include "runtime/standard_output.h"
#include "runtime/write_all.h"
#include "scan/resume_marker.h"

namespace fenlimar {
namespace {

constexpr char kEndOfFileMark = 0x1A;
// Lines built in memory before they go to the list: a run after each call
// builds a few lines, a first run on a large log writes them out in pieces
// this large (each write also updates the file's times).
constexpr size_t kBufferSize = 1024 * 1024;

// Where the run of end marks that ends the file's first `size` bytes begins; `size`
// when they end in none.
std::int64_t TrailingMarkStart(const File& f, std::int64_t size, std::source_location where) {
  char chunk[512];
  std::int64_t end = size;
  while (end > 0) {
    const std::int64_t from = std::max<std::int64_t>(0, end - static_cast<std::int64_t>(sizeof chunk));
    const size_t want = static_cast<size_t>(end - from);
    if (ReadFileAt(f, chunk, want, from, where) < want) return size;  // shrunk under us: add at its old end
    for (size_t i = want; i > 0; --i)
      if (chunk[i - 1] != kEndOfFileMark) return from + static_cast<std::int64_t>(i);
    end = from;
  }
  return 0;
}

// What a list needs before its first new line at `end` so that no line is merged with a cut
// one: nothing when it is empty or its byte before `end` ends a line; else the line end, or
// its LF where the cut line ends in CR.
std::string_view RepairBefore(const File& f, std::int64_t end, std::source_location where) {
  if (end == 0) return {};
  char last = '\n';
  if (ReadFileAt(f, &last, 1, end - 1, where) != 1 || last == '\n') return {};
  return last == '\r' ? "\n" : "\r\n";
}

// The end marks from `from` to `to` of `list` written back, the list cut there, synced: a
// run without a journal gives its lines back so. Gives whether it is done.
bool PutMarksBack(const File& list, std::int64_t from, std::int64_t to) noexcept {
  try {
    TruncateFile(list, to);
    if (to > from) WriteFileAt(list, std::string(static_cast<size_t>(to - from), kEndOfFileMark), from);
    SyncFile(list);
    return true;
  } catch (const RunError&) {
    return false;
  }
}

// A size that cannot fail to be read; -1 where it does.
std::int64_t SizeOrNone(const File& f) noexcept {
  try {
    return FileSize(f);
  } catch (const RunError&) {
    return -1;
  }
}

}  // namespace

void UploadList::OpenLocked(std::source_location where) {
  listName_ = board_.FindIgnoringCase(kListFileName);
  struct stat st {};
  createdList_ = ::fstatat(board_.fd(), listName_.c_str(), &st, 0) != 0 && errno == ENOENT;
  list_ = board_.Open(listName_, OpenMode::Append, where);
  LockFile(list_, where);
}

void UploadList::Recover(MarkerWriter& writer, MarkerFile& found, std::source_location where) {
  if (!list_.IsOpen()) OpenLocked(where);
  // An undo, once begun, runs to its end; a signal that comes meanwhile is acted on after.
  const SignalsDeferred deferred;
  const std::string dir = ListDirectoryOf(board_.PathOf(listName_));
  if (journal_.Open(board_, dir, list_, streams_, where)) {
    journal_.Settle(list_, writer, found, where);
  } else {
    char shown[PATH_MAX];
    streams_.WriteDiagnostic(Severity::Warning, ::realpath(dir.c_str(), shown) != nullptr ? shown : dir,
                             "no journal can be kept here (" + journal_.Reason() +
                                 "), so the run keeps its lines in memory and adds them at its end, and a power "
                                 "cut or a kill while they are added may list uploads twice; the run goes on");
  }
}

void UploadList::Open(LineEcho echo) {
  echo_ = echo;
  redirected_ = !echo;
  // A regular file takes its bytes at once, whoever writes them: standard output's share of
  // each buffer goes with the list's, on the helper, and the scan goes on meanwhile. Anything
  // else (a pipe, a terminal) may keep a write waiting, which only the run's own thread may
  // end at a signal.
  struct stat st {};
  stdoutShared_ = redirected_ && ::fstat(1, &st) == 0 && S_ISREG(st.st_mode);
}

void UploadList::OpenForDryRun() {
  redirected_ = true;
  dry_ = true;
}

char* UploadList::MakeRoom(size_t size) {
  if (dry_ && capacity_ >= size) {
    Publish();
    printedOnly_ += static_cast<std::int64_t>(fill_);
    fill_ = published_ = 0;
    return buffer_.get();
  }
  // Without a journal the lines stay in memory, all of them; else the buffer goes out.
  if (capacity_ != 0 && !dry_ && !InMemory() && size <= capacity_) {
    // A list that grows by whole buffers while the scan goes on: their blocks go to the disk
    // directly from now on. Lines that all go at the commit are written the buffered way,
    // the sync right after them waits as long, and the copy costs less than a direct write's
    // set-up (a 4 MiB log's, measured).
    if (!directTried_) {
      direct_.Open(board_, listName_, list_);
      directTried_ = true;
    }
    Spill();
    if (size <= capacity_ - fill_) return buffer_.get() + fill_;
  }
  const size_t capacity = std::max({kBufferSize, capacity_ * 2, fill_ + size});
  std::unique_ptr<char[]> grown(new char[capacity]);
  if (fill_ > 0) std::memcpy(grown.get(), buffer_.get(), fill_);
  buffer_ = std::move(grown);
  capacity_ = capacity;
  return buffer_.get() + fill_;
}

void UploadList::Begin(std::source_location where) {
  listSize_ = FileSize(list_, where);
  const std::int64_t marksStart = TrailingMarkStart(list_, listSize_, where);
  const std::string_view repair = RepairBefore(list_, marksStart, where);
  marksStart_ = marksStart;
  if (!InMemory()) journal_.BeginAppend(list_, listSize_, marksStart, where);
  appending_ = true;
  left_ = ListLeft::ForNextRun;
  writeAt_ = marksStart;
  WriteFileAt(list_, repair, writeAt_, where);
  writeAt_ += static_cast<std::int64_t>(repair.size());
}

void UploadList::Spill() {
  if (!stdoutShared_) Publish();
  if (fill_ == 0) return;
  if (!appending_) Begin(std::source_location::current());
  StdoutShare out;
  if (stdoutShared_ && published_ < fill_) {
    // After all that went to standard output before, in order.
    writeBack_.FinishWrites();
    streams_.FlushStdout();
    out = {&streams_, std::string_view(buffer_.get() + published_, fill_ - published_)};
    published_ = fill_;
  }
  // Written by the helper while the scan fills the other buffer; its way to the disk, and now
  // and then its sync, as it grows: the commit's sync has little left to wait for.
  const std::int64_t at = writeAt_;
  writeAt_ += static_cast<std::int64_t>(fill_);
  writeBack_.Write(list_, std::string_view(buffer_.get(), fill_), at, writeAt_ - marksStart_, out, &direct_);
  std::swap(buffer_, spare_);
  std::swap(capacity_, spareCapacity_);
  fill_ = published_ = 0;
}

void UploadList::Publish() {
  if (!redirected_ || published_ == fill_) return;
  if (stdoutShared_) writeBack_.FinishWrites();  // after the share the helper may be writing
  // Counted as written before the write: one that a signal ends is not made again.
  const std::string_view lines(buffer_.get() + published_, fill_ - published_);
  published_ = fill_;
  streams_.WriteStdoutNow(lines);
}

void UploadList::PublishUnchecked() {
  if (!redirected_ || published_ == fill_) return;
  if (stdoutShared_) writeBack_.Finish();
  const std::string_view lines(buffer_.get() + published_, fill_ - published_);
  published_ = fill_;
  streams_.WriteStdoutUnchecked(lines);
}

void UploadList::Commit(MarkerWriter& writer, const MarkerFile& found, std::string_view record, std::int64_t number,
                        std::source_location where) {
  Publish();
  CheckInterrupt();
  // From here on the commit runs to its end; a signal that comes meanwhile is acted on after.
  const SignalsDeferred deferred;
  const std::string marker = MarkerText(record, number);
  // The old marker and the new name the same lines: were this write lost, the next run would
  // only look at sessions with no uploads again. In place it is synced, so that it is not
  // lost half written.
  if (!appending_ && fill_ == 0) {
    static_cast<void>(writer.Write(marker, writer.InPlace(), where));
    left_ = ListLeft::Committed;
    return;
  }
  try {
    Spill();
    writeBack_.FinishWrites();
    // Fewer new bytes than end marks: the marks' rest goes.
    if (writeAt_ < listSize_) TruncateFile(list_, writeAt_, where);
    SyncFile(list_, where);
    // A list this run made needs its entry durable, unless the new journal's sync made it so.
    if (createdList_ && !journal_.Fresh())
      if (const int err = journal_.ListDirectory().Sync(); err != 0) RaiseIoError(err, list_.path(), where);
    if (InMemory()) {
      // No journal: the marker is the commit, and a failure to write it gives the list back.
      if (const int err = writer.Write(marker, true, where); err != 0) RaiseIoError(err, found.path, where);
      left_ = ListLeft::Committed;
      return;
    }
    journal_.Commit(list_, writeAt_, found, marker, where);
  } catch (const RunError&) {
    static_cast<void>(Abandon());
    throw;
  }
  left_ = ListLeft::Committed;
  // The journal holds the marker durably: were this write lost, the next run makes it again.
  // In place it is synced, so that it is not lost half written.
  if (const int err = writer.Write(marker, writer.InPlace(), where); err != 0) RaiseIoError(err, found.path, where);
}

void UploadList::Close() {
  writeBack_.Finish();
  direct_.Close();
  list_.Close();
}

ListLeft UploadList::Abandon() noexcept {
  if (!list_.IsOpen()) return left_;
  writeBack_.Finish();
  direct_.Close();
  if (appending_ && left_ == ListLeft::ForNextRun) {
    const bool undone = InMemory() ? PutMarksBack(list_, marksStart_, listSize_) : journal_.Undo(list_);
    if (undone) left_ = ListLeft::Nothing;
  }
  // A run that did not finish leaves no file behind that it made: not its first list, nor a
  // journal that holds nothing pending.
  if (left_ == ListLeft::Nothing) {
    struct stat st {};
    if (createdList_ && SizeOrNone(list_) == 0 && board_.Stat(listName_, st) && S_ISREG(st.st_mode))
      ::unlinkat(board_.fd(), listName_.c_str(), 0);
    journal_.RemoveIfFresh();
  }
  list_.Close();
  return left_;
}

}  // namespace fenlimar
