#include "scan/upload_list.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "runtime/error_report.h"
#include "runtime/file_names.h"
#include "runtime/signals.h"
#include "runtime/standard_output.h"
#include "runtime/write_all.h"
#include "scan/resume_marker.h"

namespace fenlimar {
namespace {

constexpr char kEndOfFileMark = 0x1A;
// Lines staged in memory before they go to the stage file: a run after each
// call stages a few lines, a first run on a large log writes them out in
// pieces this large (each write also updates the file's times).
constexpr size_t kStageBufferSize = 1024 * 1024;
// How much of two files is compared, or of one looked through, at a time.
constexpr size_t kChunk = 64 * 1024;
// The longest upload line: the name field, the stamp, the caller name, CR LF.
constexpr std::int64_t kLongestLine = upload_line::kLineRoom;

FileId IdOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

FileId IdOf(const File& f, std::source_location where) {
  struct stat st{};
  if (::fstat(f.fd(), &st) != 0) RaiseIoError(errno, f.path(), where);
  return IdOf(st);
}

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
// one: nothing when it is empty or its byte before `end` ends a line; the count of RepairBytes.
int RepairBefore(const File& f, std::int64_t end, std::source_location where) {
  if (end == 0) return 0;
  char last = '\n';
  if (ReadFileAt(f, &last, 1, end - 1, where) != 1) return 0;
  if (last == '\n') return 0;
  return last == '\r' ? 1 : 2;
}

// The bytes a commit adds: its line end repair, then its lines, held inline or in the
// stage file.
struct CommitLines {
  int repair = 0;
  std::int64_t bytes = 0;         // of the lines
  std::string_view inlineBytes;   // the lines, when there is no stage file
  const File* stage = nullptr;

  std::int64_t Size() const { return repair + bytes; }

  // Bytes `from` on of the repair and the lines into `into`, `n` of them at most; gives how many.
  size_t Read(std::int64_t from, char* into, size_t n, std::source_location where) const {
    const std::string_view fix = RepairBytes(repair);
    n = static_cast<size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n), Size() - from));
    size_t got = 0;
    for (; got < n && from + static_cast<std::int64_t>(got) < repair; ++got)
      into[got] = fix[static_cast<size_t>(from) + got];
    if (got == n) return got;
    const std::int64_t at = from + static_cast<std::int64_t>(got) - repair;
    if (stage == nullptr) {
      std::memcpy(into + got, inlineBytes.data() + at, n - got);
      return n;
    }
    return got + ReadFileAt(*stage, into + got, n - got, at, where);
  }
};

// Writes bytes `from` to `to` of `lines` at `at` of `list`: from memory, or copied from the
// stage file by the kernel (read and written through `scratch` where it cannot).
void CopyLines(const File& list, std::int64_t at, const CommitLines& lines, std::int64_t from, std::int64_t to,
               std::source_location where) {
  // The repair, and the inline lines, in one write each.
  if (from < lines.repair) {
    const std::string_view fix = RepairBytes(lines.repair).substr(static_cast<size_t>(from));
    WriteFileAt(list, fix, at, where);
    at += static_cast<std::int64_t>(fix.size());
    from = lines.repair;
  }
  if (from >= to) return;
  if (lines.stage == nullptr) {
    WriteFileAt(list, lines.inlineBytes.substr(static_cast<size_t>(from - lines.repair), static_cast<size_t>(to - from)), at, where);
    return;
  }
  loff_t in = from - lines.repair;
  loff_t out = at;
  while (in < to - lines.repair) {
    const ssize_t n = ::copy_file_range(lines.stage->fd(), &in, list.fd(), &out,
                                        static_cast<size_t>(to - lines.repair - in), 0);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
      RaiseIoError(errno, list.path(), where);
    // The kernel copies nothing here (or the stage ended early): read and write.
    std::unique_ptr<char[]> scratch(new char[kChunk]);
    while (in < to - lines.repair) {
      const size_t want = static_cast<size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(kChunk), to - lines.repair - in));
      const size_t got = ReadFileAt(*lines.stage, scratch.get(), want, in, where);
      if (got == 0) RaiseErrorAbout(kInputPastEndOfFile, lines.stage->path(), "shorter than its commit record says", where);
      WriteFileAt(list, std::string_view(scratch.get(), got), out, where);
      in += static_cast<loff_t>(got);
      out += static_cast<loff_t>(got);
    }
  }
}

// How many of the first bytes of `lines` the list holds from `from` on, up to `end`.
std::int64_t CommonPrefix(const File& list, std::int64_t from, std::int64_t end, const CommitLines& lines,
                          std::source_location where) {
  std::unique_ptr<char[]> a(new char[kChunk]), b(new char[kChunk]);
  std::int64_t k = 0;
  const std::int64_t most = std::min(end - from, lines.Size());
  while (k < most) {
    const size_t want = static_cast<size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(kChunk), most - k));
    const size_t got = std::min(ReadFileAt(list, a.get(), want, from + k, where), lines.Read(k, b.get(), want, where));
    const size_t same = static_cast<size_t>(std::mismatch(a.get(), a.get() + got, b.get()).first - a.get());
    k += static_cast<std::int64_t>(same);
    if (same < want) break;
  }
  return k;
}

// Whether every byte of the list from `from` to `end` is `byte`.
bool AllBytesAre(const File& list, std::int64_t from, std::int64_t end, char byte, std::source_location where) {
  std::unique_ptr<char[]> chunk(new char[kChunk]);
  while (from < end) {
    const size_t want = static_cast<size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(kChunk), end - from));
    const size_t got = ReadFileAt(list, chunk.get(), want, from, where);
    if (got < want || std::any_of(chunk.get(), chunk.get() + got, [byte](char c) { return c != byte; })) return false;
    from += static_cast<std::int64_t>(got);
  }
  return true;
}

// Where the first line of `lines` lies that its first `k` bytes do not hold whole: the
// start of the lines, or just after the last CR LF among those bytes.
std::int64_t FirstLineNotWhollyIn(const CommitLines& lines, std::int64_t k, std::source_location where) {
  if (k <= lines.repair) return lines.repair;
  const std::int64_t from = std::max<std::int64_t>(lines.repair, k - kLongestLine - 2);
  char tail[kLongestLine + 2];
  const size_t n = lines.Read(from, tail, static_cast<size_t>(k - from), where);
  for (size_t i = n; i >= 2; --i)
    if (tail[i - 2] == '\r' && tail[i - 1] == '\n') return from + static_cast<std::int64_t>(i);
  return from;
}

// A list this large cannot be written past the process's file-size limit (ulimit -f): that
// is found before anything is changed, so that what is changed can always be put back.
void CheckSizeLimit(const File& list, std::int64_t size, std::source_location where) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<std::uint64_t>(size) > static_cast<std::uint64_t>(limit.rlim_cur))
    RaiseIoError(EFBIG, list.path(), where);
}

void RemoveStageFile() { ::unlink(std::string(kStageFileName).c_str()); }

}  // namespace

void UploadList::Close() {
  if (stage_.IsOpen()) {
    writeBack_.Finish();
    stage_.Close();
    if (!keepStage_) RemoveStageFile();
  }
  list_.Close();
}

void UploadList::OpenLocked(std::source_location where) {
  listPath_ = FindInCurrentDirectory(kListFileName);
  for (int attempt = 0;; ++attempt) {
    File f = OpenFile(listPath_, OpenMode::Append, where);
    LockFile(f, where);
    // A run that renamed its stage over an empty list has put another file where this one
    // was waiting: the list is the file the name gives now.
    struct stat named{};
    const FileId held = IdOf(f, where);
    if (attempt == 10 || (::stat(listPath_.c_str(), &named) == 0 && IdOf(named) == held)) {
      list_ = std::move(f);
      return;
    }
  }
}

void UploadList::Open(Screen* echo, bool inPlace, std::source_location where) {
  echo_ = echo;
  redirected_ = echo == nullptr;
  inPlace_ = inPlace;
  if (list_.IsOpen()) return;
  OpenLocked(where);
  // A stage file that a killed run left: no commit record names it (that was finished first).
  RemoveStageFile();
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
  // Where the directory takes no new file, the lines stay in memory, all of them.
  if (capacity_ == 0 || inPlace_ || size > capacity_) {
    const size_t capacity = std::max({kStageBufferSize, capacity_ * 2, fill_ + size});
    std::unique_ptr<char[]> grown(new char[capacity]);
    if (fill_ > 0) std::memcpy(grown.get(), buffer_.get(), fill_);
    buffer_ = std::move(grown);
    capacity_ = capacity;
    if (size <= capacity_ - fill_) return buffer_.get() + fill_;
  }
  Spill();
  return buffer_.get();
}

void UploadList::Spill() {
  Publish();
  if (fill_ == 0) return;
  if (!stage_.IsOpen()) stage_ = OpenFile(std::string(kStageFileName), OpenMode::Replace);
  WriteFileAt(stage_, std::string_view(buffer_.get(), fill_), stagedToFile_);
  stagedToFile_ += static_cast<std::int64_t>(fill_);
  // Its way to the disk starts now, so that the commit's sync has little left to wait for.
  writeBack_.Start(stage_.fd());
  fill_ = published_ = 0;
}

void UploadList::Publish() {
  if (!redirected_ || published_ == fill_) return;
  // Counted as written before the write: one that a signal ends is not made again.
  const std::string_view lines(buffer_.get() + published_, fill_ - published_);
  published_ = fill_;
  streams_.WriteStdoutNow(lines);
}

void UploadList::PublishUnchecked() {
  if (!redirected_ || published_ == fill_) return;
  const std::string_view lines(buffer_.get() + published_, fill_ - published_);
  published_ = fill_;
  streams_.WriteStdoutUnchecked(lines);
}

void UploadList::RenameStageOverList(const File& stage, std::source_location where) {
  struct stat st{};
  if (::fstat(list_.fd(), &st) == 0) [[maybe_unused]] const int ignored = ::fchmod(stage.fd(), st.st_mode & 07777);
  if (::rename(stage.path().c_str(), listPath_.c_str()) != 0) RaiseIoError(errno, listPath_, where);
  if (const int err = SyncDirectoryOf(listPath_); err != 0) RaiseIoError(err, listPath_, where);
}

void UploadList::Commit(MarkerWriter& writer, const MarkerFile& found, std::string_view committed,
                        std::string_view record, std::int64_t number, std::source_location where) {
  Publish();
  CheckInterrupt();
  // From here on the commit runs to its end; a signal that comes meanwhile is acted on after.
  const SignalsDeferred deferred;
  const std::string marker = MarkerText(record, number);
  if (stagedToFile_ + static_cast<std::int64_t>(fill_) == 0) {
    static_cast<void>(writer.Write(marker, where));  // the old marker and the new name the same lines
    return;
  }
  CommitRecord r;
  r.list = IdOf(list_, where);
  r.listSize = FileSize(list_, where);
  r.marksStart = TrailingMarkStart(list_, r.listSize, where);
  r.repair = RepairBefore(list_, r.marksStart, where);
  r.markerNumber = number;
  r.markerRecord = std::string(record);
  r.staged = stage_.IsOpen();
  if (r.staged) {
    Spill();
    writeBack_.Finish();
    SyncFile(stage_, where);
    r.stage = IdOf(stage_, where);
  } else {
    r.inlineLines.assign(buffer_.get(), fill_);
  }
  r.bytes = stagedToFile_ + static_cast<std::int64_t>(fill_);
  // An empty list that no other name shares is simply replaced by the stage.
  struct stat named{};
  r.replace = r.staged && r.listSize == 0 && ::lstat(listPath_.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
              named.st_nlink == 1 && IdOf(named) == r.list &&
              r.stage.device == r.list.device;
  const CommitLines lines{r.repair, r.bytes, r.inlineLines, r.staged ? &stage_ : nullptr};
  if (!r.replace) CheckSizeLimit(list_, std::max(r.listSize, r.marksStart + lines.Size()), where);

  // The record, durable before the list is touched.
  std::string withRecord(committed);
  withRecord += FormatCommitRecord(r);
  if (const int err = writer.Write(withRecord, where); err != 0) {
    // The record stands but may not last a power cut: the list is not touched.
    keepStage_ = !writer.Restore(found);
    leftForNextRun_ = keepStage_;
    RaiseIoError(err, found.path, where);
  }
  keepStage_ = true;
  bool renamed = false;
  try {
    if (r.replace) {
      RenameStageOverList(stage_, where);
      renamed = true;
    } else {
      CopyLines(list_, r.marksStart, lines, 0, lines.Size(), where);
      // Fewer new bytes than end marks: the marks' rest goes.
      if (r.marksStart + lines.Size() < r.listSize) TruncateFile(list_, r.marksStart + lines.Size(), where);
      SyncFile(list_, where);
    }
    // Where the directory's sync fails, a power cut may give back the record: it keeps its stage.
    if (writer.Write(marker, where) == 0) keepStage_ = false;
  } catch (const RunError&) {
    // The list goes back first: were the marker put back and the list not, the next run
    // would add these lines again. A stage renamed into place cannot go back: the record
    // tells the next run that its lines are in.
    if (!renamed && RollBack(r) && writer.Restore(found)) keepStage_ = false;
    leftForNextRun_ = keepStage_;
    throw;
  }
}

bool UploadList::RollBack(const CommitRecord& r) {
  try {
    const std::int64_t size = FileSize(list_);
    // Only what this run wrote is taken back: bytes another writer added stay.
    if (size < r.marksStart || size > std::max(r.listSize, r.marksStart + r.repair + r.bytes)) return false;
    if (r.listSize > r.marksStart)
      WriteFileAt(list_, std::string(static_cast<size_t>(r.listSize - r.marksStart), kEndOfFileMark), r.marksStart);
    TruncateFile(list_, r.listSize, std::source_location::current());
    SyncFile(list_);
    return true;
  } catch (const RunError&) {
    return false;
  }
}

namespace {

// How much of an interrupted commit's lines the list holds (`k` bytes from where the commit
// began), and whether what follows in it is the commit's own to be written over: nothing,
// the end marks the write had not yet reached, or what a power cut left of a write the disk
// never had (zeros).
struct Completion {
  std::int64_t k = 0;
  bool restIsOurs = true;
};

Completion PlanCompletion(const File& list, std::int64_t size, const CommitRecord& r, const CommitLines& lines,
                          std::source_location where) {
  Completion c;
  c.k = CommonPrefix(list, r.marksStart, size, lines, where);
  const std::int64_t rest = r.marksStart + c.k;
  c.restIsOurs = rest == size || (size <= r.listSize && AllBytesAre(list, rest, size, kEndOfFileMark, where)) ||
                 AllBytesAre(list, rest, size, '\0', where);
  return c;
}

}  // namespace

void UploadList::Complete(const CommitRecord& r, const File* stage, std::source_location where) {
  const CommitLines lines{r.repair, r.bytes, r.inlineLines, stage};
  const std::int64_t n = lines.Size();
  const std::int64_t size = FileSize(list_, where);
  const Completion plan = PlanCompletion(list_, size, r, lines, where);
  if (plan.restIsOurs) {
    CheckSizeLimit(list_, std::max(size, r.marksStart + n), where);
    if (plan.k < n) CopyLines(list_, r.marksStart + plan.k, lines, plan.k, n, where);
    if (size > r.marksStart + n) TruncateFile(list_, r.marksStart + n, where);
  } else if (plan.k < n) {
    // Another writer (a board that shares the list) added lines after what the interrupted
    // commit had written: the rest follows them, from its first line not wholly written.
    const std::int64_t from = FirstLineNotWhollyIn(lines, plan.k, where);
    const int fix = RepairBefore(list_, size, where);
    CheckSizeLimit(list_, size + fix + n - from, where);
    WriteFileAt(list_, RepairBytes(fix), size, where);
    CopyLines(list_, size + fix, lines, from, n, where);
    streams_.WriteDiagnostic(Severity::Warning, listPath_,
                             "another run added lines while an interrupted commit was unfinished; its lines "
                             "from the first one not wholly written follow them, and one cut line may stand "
                             "before those");
  }
  SyncFile(list_, where);
}

namespace {

// The lines of an unfinished commit, where they are not in its record: the stage file, by its
// name and size (a directory copied since has other inodes; the content is what counts).
// Not open when there is none such.
File StageOf(const CommitRecord& r, std::source_location where) {
  File stage;
  if (!r.staged) return stage;
  try {
    stage = OpenFile(std::string(kStageFileName), OpenMode::Random, where);
  } catch (const RunError&) {
  }
  if (stage.IsOpen() && FileSize(stage, where) != r.bytes) stage.Close();
  return stage;
}

enum class Recovery {
  Renamed,      ///< the stage was renamed over the list before the end: nothing to add
  RenameStage,  ///< the list is still empty: the stage goes over it now
  Drop,         ///< the list is shorter than when the commit began: the commit is forgotten
  Complete,     ///< what the list lacks of the lines is added
};

// What finishing an unfinished commit takes, given the list as it is now (`list`: its
// identity, none when there is no list) and its size. The dry run and the recovery ask the
// same. Error 75 when the stage file the record names is not there.
Recovery PlanRecovery(const CommitRecord& r, const File& stage, std::optional<FileId> list, std::int64_t size,
                      std::source_location where) {
  if (r.replace && !stage.IsOpen() && list && (*list == r.stage || size == r.bytes)) return Recovery::Renamed;
  if (r.staged && !stage.IsOpen())
    RaiseErrorAbout(kPathFileAccessError, std::string(kStageFileName),
                    "is missing, or is not the stage file that the unfinished commit in FENLIMAR.END names", where);
  if (r.replace && size == 0) return Recovery::RenameStage;
  if (size < r.marksStart) return Recovery::Drop;
  return Recovery::Complete;
}

}  // namespace

UnfinishedCommit LinesTheListLacks(const MarkerFile& found, std::source_location where) {
  const CommitRecord& r = *found.pending;
  UnfinishedCommit u;
  const File stage = StageOf(r, where);
  const CommitLines lines{r.repair, r.bytes, r.inlineLines, stage.IsOpen() ? &stage : nullptr};
  // No list: the next run makes an empty one.
  const std::string path = FindInCurrentDirectory(kListFileName);
  struct stat st{};
  const File list = ::stat(path.c_str(), &st) == 0 ? OpenFile(path, OpenMode::Input, where) : File();
  const std::int64_t size = list.IsOpen() ? FileSize(list, where) : 0;
  const Recovery plan =
      PlanRecovery(r, stage, list.IsOpen() ? std::optional(IdOf(list, where)) : std::nullopt, size, where);
  if (plan == Recovery::Renamed) return u;
  if (plan == Recovery::Drop) {
    u.dropped = true;
    return u;
  }
  std::int64_t from = lines.repair;  // all of them: a stage renamed over an empty list, or no list
  if (plan == Recovery::Complete && list.IsOpen())
    from = FirstLineNotWhollyIn(lines, PlanCompletion(list, size, r, lines, where).k, where);
  u.lines.resize(static_cast<size_t>(lines.Size() - from));
  u.lines.resize(lines.Read(from, u.lines.data(), u.lines.size(), where));
  return u;
}

void UploadList::FinishInterruptedCommit(MarkerWriter& writer, MarkerFile& found, std::source_location where) {
  const CommitRecord r = *found.pending;
  const File stage = StageOf(r, where);
  if (!list_.IsOpen()) OpenLocked(where);
  const SignalsDeferred deferred;
  const std::int64_t size = FileSize(list_, where);
  const auto forget = [&](std::string_view why) {
    streams_.WriteDiagnostic(Severity::Warning, listPath_,
                             std::string(why) + "; the unfinished commit of an earlier run is dropped, and its "
                                                "uploads are listed again");
    found.content.resize(found.committedLength);
    found.pending.reset();
    if (writer.Write(found.content, where) == 0) RemoveStageFile();
  };
  switch (PlanRecovery(r, stage, IdOf(list_, where), size, where)) {
    case Recovery::Renamed:  // the list is the stage now, and no stage is left under its own name
      break;
    case Recovery::RenameStage:
      RenameStageOverList(stage, where);
      OpenLocked(where);
      break;
    case Recovery::Drop:
      forget("is shorter than when the commit began");
      return;
    case Recovery::Complete:
      Complete(r, r.staged ? &stage : nullptr, where);
      break;
  }
  found.content = MarkerText(r.markerRecord, r.markerNumber);
  found.committedLength = found.content.size();
  found.exists = true;
  found.marker = Marker{Marker::Form::Exact, r.markerRecord, r.markerNumber};
  found.pending.reset();
  if (writer.Write(found.content, where) == 0) RemoveStageFile();
}

}  // namespace fenlimar
