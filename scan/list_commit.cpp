// The commit of a run's lines to the upload list, and its undoing.
//
// The log is the redo: a run writes its lines once, straight after the list's end, as the
// scan finds them. What makes them undoable is the board's journal, a file of two fixed
// slots in the list's own directory (through the link, where boards share the list), one
// state in each, written twice over in its slot; the copy with the highest sequence number
// whose checksum holds is the journal's state, so that a write torn by a power cut leaves
// the state before it, and a byte flipped in one copy leaves the other.
//
// The states, and the one function that moves to each:
//   Committed(marker)   nothing of this board's is uncommitted in the list, and FENLIMAR.END
//                       is to hold `marker`: ListJournal::Commit, ListJournal::Undo, and a
//                       new journal made by ListJournal::Open.
//   Appending(list end) the board's lines may stand after the list's old end: its length,
//                       where its end marks began, and the bytes of the block that held its
//                       old end: ListJournal::BeginAppend.
//
// Invariants:
//   1. The list is touched only after its Appending state is durable (synced).
//   2. Only a run that holds the list's lock appends to it, writes a journal beside it or
//      undoes one; and it first undoes every Appending journal it finds there (each board's
//      dead run's), and its own board's left in the board's directory by a list since moved
//      away. So no run ever appends after another's uncommitted bytes, and an undo cuts only
//      what its own run wrote.
//   3. The commit is decided by one durable step, the Committed slot's sync, and that step
//      comes after the list's new bytes, and its directory where the run made the list, are
//      durable. Before it, the run's lines are cut by the next run that takes the list's
//      lock; after it they stay, and no undo ever cuts them.
//   4. The journal's committed marker is the board's marker: FENLIMAR.END is written after
//      the decisive step, without a sync of its own. A next run that finds it holding what
//      it held before that marker (its write lost to a power cut) writes the marker again;
//      one that finds it holding anything else takes it as it stands (the sysop's edit).
//   5. An undo is idempotent: it cuts the list to its old length and writes its old end
//      marks and last block back, syncs, then writes Committed. Any number of ends in the
//      middle of it leave the same state; the next run's resume point is the committed
//      marker, so the undone sessions are listed again, from the log.
//   6. A journal is removed only by the run that made it, and only while it is Committed:
//      its absence says nothing is pending.
#include "scan/list_commit.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "runtime/error_report.h"
#include "runtime/file_names.h"
#include "scan/resume_marker.h"

namespace fenlimar {
namespace {

constexpr std::string_view kJournalPrefix = "FENLIMAR.";
constexpr std::string_view kJournalSuffix = ".JNL";
constexpr size_t kBoardDigits = 16;
// The list's block that holds its old end is saved whole up to that end: a power cut may
// give back its new size but that block as zeros.
constexpr std::int64_t kBlock = 4096;
constexpr size_t kCopySize = 4096 + 512;
constexpr size_t kSlotSize = 2 * kCopySize;
constexpr size_t kJournalSize = 2 * kSlotSize;
constexpr char kMagic[8] = {'F', 'L', 'M', 'R', 'J', 'N', 'L', '1'};
constexpr size_t kLongestMarker = 256;
constexpr char kEndOfFileMark = 0x1A;

std::uint64_t Fnv1a64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325u;
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 0x100000001b3u;
  }
  return h;
}

// A slot's copy: the fields in the machine's order (a journal is read on the machine that
// wrote it), the marker, the tail, and FNV-1a 64 of all before it in its last eight bytes.
struct SlotBytes {
  char bytes[kCopySize] = {};
  size_t at = 0;
  template <typename T>
  void Put(T v) {
    std::memcpy(bytes + at, &v, sizeof v);
    at += sizeof v;
  }
  void Put(std::string_view s) {
    std::memcpy(bytes + at, s.data(), s.size());
    at += s.size();
  }
};

struct SlotReader {
  const char* bytes;
  size_t at = 0;
  template <typename T>
  T Get() {
    T v;
    std::memcpy(&v, bytes + at, sizeof v);
    at += sizeof v;
    return v;
  }
};

constexpr size_t kFieldsSize = 8 + 8 + 4 + 4 + 8 + 4 + 8 + 8 + 8 + 8 + 8 + 8 + 4;
static_assert(kFieldsSize + kLongestMarker + kBlock + 8 <= kCopySize);

void Encode(const JournalSlot& s, SlotBytes& out) {
  out.Put(std::string_view(kMagic, sizeof kMagic));
  out.Put(s.sequence);
  out.Put(static_cast<std::uint32_t>(s.state));
  out.Put(static_cast<std::uint32_t>(s.marker.size()));
  out.Put(s.endBefore);
  out.Put(static_cast<std::uint32_t>(s.endWasMissing));
  out.Put(s.list.inode);
  out.Put(s.list.bornSeconds);
  out.Put(s.list.bornNanoseconds);
  out.Put(s.listSize);
  out.Put(s.marksStart);
  out.Put(s.tailStart);
  out.Put(static_cast<std::uint32_t>(s.tail.size()));
  out.Put(std::string_view(s.marker));
  out.Put(std::string_view(s.tail));
  const std::uint64_t sum = Fnv1a64(std::string_view(out.bytes, kCopySize - 8));
  std::memcpy(out.bytes + kCopySize - 8, &sum, 8);
}

// The slot's copy in `bytes` when it is whole.
bool Decode(const char* bytes, JournalSlot& s) {
  std::uint64_t sum;
  std::memcpy(&sum, bytes + kCopySize - 8, 8);
  if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0 || sum != Fnv1a64(std::string_view(bytes, kCopySize - 8)))
    return false;
  SlotReader r{bytes, sizeof kMagic};
  s.sequence = r.Get<std::uint64_t>();
  const auto state = r.Get<std::uint32_t>();
  const auto markerSize = r.Get<std::uint32_t>();
  s.endBefore = r.Get<std::uint64_t>();
  s.endWasMissing = r.Get<std::uint32_t>() != 0;
  s.list.inode = r.Get<std::uint64_t>();
  s.list.bornSeconds = r.Get<std::int64_t>();
  s.list.bornNanoseconds = r.Get<std::int64_t>();
  s.listSize = r.Get<std::int64_t>();
  s.marksStart = r.Get<std::int64_t>();
  s.tailStart = r.Get<std::int64_t>();
  const auto tailSize = r.Get<std::uint32_t>();
  if ((state != 1 && state != 2) || markerSize > kLongestMarker || tailSize > kBlock) return false;
  if (s.listSize < 0 || s.marksStart < s.tailStart || s.marksStart > s.listSize || s.tailStart < 0 ||
      s.marksStart - s.tailStart != static_cast<std::int64_t>(tailSize))
    return false;
  s.state = static_cast<CommitState>(state);
  s.marker.assign(bytes + r.at, markerSize);
  s.tail.assign(bytes + r.at + markerSize, tailSize);
  return true;
}

// What is wrong with a journal file, said to the operator; empty when it is whole.
struct ReadJournal {
  JournalSlot slot;
  std::string trouble;
  bool cut = false;    // not as long as a journal: made whole again at its next write
  bool blank = false;  // nothing but zeros, or nothing: no state was ever written
};

ReadJournal ReadSlots(int fd) {
  ReadJournal j;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    j.trouble = std::strerror(errno);
    return j;
  }
  if (!S_ISREG(st.st_mode)) {
    j.trouble = "is not a regular file";
    return j;
  }
  std::unique_ptr<char[]> bytes(new char[kJournalSize]);
  const ssize_t got = ::pread(fd, bytes.get(), kJournalSize, 0);
  if (got < 0) {
    j.trouble = std::strerror(errno);
    return j;
  }
  // Every whole copy counts, also in a journal cut short.
  bool found = false;
  for (size_t at = 0; at + kCopySize <= static_cast<size_t>(got); at += kCopySize) {
    JournalSlot copy;
    if (Decode(bytes.get() + at, copy) && (!found || copy.sequence > j.slot.sequence)) {
      j.slot = std::move(copy);
      found = true;
    }
  }
  // A journal never written whole (a run ended while it made it) held nothing: made anew unsaid.
  if (!found && std::all_of(bytes.get(), bytes.get() + got, [](char c) { return c == 0; }))
    j.blank = true;
  else if (!found)
    j.trouble = "holds no whole state";
  j.cut = got != static_cast<ssize_t>(kJournalSize) || st.st_size != static_cast<off_t>(kJournalSize);
  return j;
}

// The journal of the board whose directory holds the list itself.
constexpr std::string_view kOwnListJournal = "FENLIMAR.JNL";

bool IsJournalName(std::string_view name) {
  if (name == kOwnListJournal) return true;
  if (name.size() != kJournalPrefix.size() + kBoardDigits + kJournalSuffix.size()) return false;
  if (!name.starts_with(kJournalPrefix) || !name.ends_with(kJournalSuffix)) return false;
  const std::string_view digits = name.substr(kJournalPrefix.size(), kBoardDigits);
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Writes `slot` into its place in the journal `fd`, twice, and syncs its data.
int WriteSlot(int fd, const JournalSlot& slot) {
  SlotBytes copy;
  Encode(slot, copy);
  char out[kSlotSize];
  std::memcpy(out, copy.bytes, kCopySize);
  std::memcpy(out + kCopySize, copy.bytes, kCopySize);
  const off_t at = static_cast<off_t>((slot.sequence % 2) * kSlotSize);
  for (size_t done = 0; done < kSlotSize;) {
    const ssize_t n = ::pwrite(fd, out + done, kSlotSize - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<size_t>(n);
  }
  return ::fdatasync(fd) == 0 ? 0 : errno;
}

// Writes `bytes` at `at` of `list` where it does not hold them already: an undo of a live
// run finds them as they were, and a full disk refuses even a write over them.
void PutBack(const File& list, std::string_view bytes, std::int64_t at, std::source_location where) {
  std::string now(bytes.size(), '\0');
  now.resize(ReadFileAt(list, now.data(), now.size(), at, where));
  if (now != bytes) WriteFileAt(list, bytes, at, where);
}

// Whether `list` is the list `slot` was appending to: the same file; or, where a restore from
// a copy gave it another inode, one at least as long whose old end's block holds what it held
// or zeros (a power cut's). A list made anew since (the sysop's) is shorter, and left alone.
bool IsTheList(const File& list, const JournalSlot& slot, std::source_location where) {
  const std::int64_t size = FileSize(list, where);
  if (KeyOf(list, where) == slot.list) return size >= slot.tailStart;
  if (size < slot.listSize) return false;
  std::string now(slot.tail.size(), '\0');
  now.resize(ReadFileAt(list, now.data(), now.size(), slot.tailStart, where));
  return now == slot.tail || now.find_first_not_of('\0') == std::string::npos;
}

// The list as `slot` found it, written back: its old length, the bytes of its old end's
// block and its end marks; then synced. Bytes a power cut zeroed there are written again.
// Nothing is done to a list that is another file now, or that someone cut below that block.
// Gives whether it was done.
bool CutBack(const File& list, const JournalSlot& slot, std::source_location where) {
  if (!IsTheList(list, slot, where)) return false;
  TruncateFile(list, slot.listSize, where);
  PutBack(list, slot.tail, slot.tailStart, where);
  const std::string marks(static_cast<size_t>(std::min<std::int64_t>(slot.listSize - slot.marksStart, 64 * 1024)),
                          kEndOfFileMark);
  for (std::int64_t at = slot.marksStart; at < slot.listSize;) {
    const auto n = std::min<std::int64_t>(slot.listSize - at, static_cast<std::int64_t>(marks.size()));
    PutBack(list, std::string_view(marks).substr(0, static_cast<size_t>(n)), at, where);
    at += n;
  }
  SyncFile(list, where);
  return true;
}

// What a diagnostic says became of a dead run's lines, CutBack having given `cut`.
std::string WhatCutBackDid(bool cut) {
  return cut ? "the lines it had added to the list are taken back"
             : "the list is not the one it added to (replaced, or cut by hand), and is left as it is";
}

// A dead run's append that the journal `f` holds (`slot`), undone: the list cut back, then
// the journal Committed (invariant 5). Gives what CutBack gave.
bool UndoAppend(const File& f, const File& list, const JournalSlot& slot, RecoveryStep& step,
                std::source_location where) {
  step = RecoveryStep::Undoing;
  const bool cut = CutBack(list, slot, where);
  JournalSlot next = slot;
  ++next.sequence;
  next.state = CommitState::Committed;
  if (const int err = WriteSlot(f.fd(), next); err != 0) RaiseIoError(err, f.path(), where);
  step = RecoveryStep::Done;
  return cut;
}

// Every other board's append that a dead run left on the list (invariant 2): cut back, each
// journal then Committed. A journal that cannot be read is said and left.
void UndoDeadAppends(const Directory& dir, const File& list, const std::string& own, StandardStreams& streams,
                     RecoveryStep& step, std::source_location where) {
  for (const std::string& name : dir.Names()) {
    if (name == own || !IsJournalName(name)) continue;
    int fd = dir.OpenAt(name, O_RDWR | O_NOFOLLOW | O_NONBLOCK);
    // One this board's user may not write is read, so that an undecided commit in it is not
    // appended after.
    const bool readOnly = fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS);
    if (readOnly) fd = dir.OpenAt(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;  // a link, or gone: not another board's journal
    const File f(fd, dir.PathOf(name));
    ReadJournal j = ReadSlots(fd);
    if (j.blank || !j.trouble.empty() || j.slot.state != CommitState::Appending) continue;
    if (readOnly)
      RaiseErrorAbout(kPermissionDenied, f.path(),
                      "another board's unfinished commit cannot be taken back (this board's user may not write its "
                      "journal), and nothing is added after it",
                      where);
    const bool cut = UndoAppend(f, list, j.slot, step, where);
    streams.WriteDiagnostic(Severity::Warning, f.path(),
                            "another board's run ended before its commit; " + WhatCutBackDid(cut) +
                                ", and that board lists those uploads again");
  }
}

// This board's journal from when its list stood in the board's own directory, found where the
// list has since been moved away (a link left in its place): an append it holds undecided is
// cut back from the list, the same file, and the journal, pending nothing, is removed.
void UndoLeftBehind(const Directory& here, const File& list, StandardStreams& streams, RecoveryStep& step,
                    std::source_location where) {
  const int fd = here.OpenAt(std::string(kOwnListJournal), O_RDWR | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return;
  const File f(fd, here.PathOf(std::string(kOwnListJournal)));
  const ReadJournal j = ReadSlots(fd);
  if (!j.trouble.empty()) return;  // not a journal that can be read: left as it is
  if (!j.blank && j.slot.state == CommitState::Appending) {
    const bool cut = UndoAppend(f, list, j.slot, step, where);
    streams.WriteDiagnostic(Severity::Warning, f.path(),
                            "an earlier run of this board ended before its commit, while the list stood here; " +
                                WhatCutBackDid(cut) + ", and its uploads are listed again");
  }
  if (const int err = here.Remove(std::string(kOwnListJournal)); err != 0) RaiseIoError(err, f.path(), where);
}

// Whether a journal cannot be made for want of room or of leave (the run then keeps its
// lines in memory), rather than for a failure to report.
bool CannotKeepOne(int err) {
  return err == EACCES || err == EPERM || err == EROFS || err == ENOSPC || err == EDQUOT || err == EFBIG;
}

// Whether FENLIMAR.END (`found`) lost the write of `slot`'s marker to a power cut: it holds
// what it held before, or nothing.
bool EndLostTheMarker(const JournalSlot& slot, const MarkerFile& found) {
  if (!found.exists) return slot.endWasMissing;
  if (found.content.empty()) return true;
  return !slot.endWasMissing && Fnv1a64(found.content) == slot.endBefore;
}

// Whether FENLIMAR.END (`found`) is the journal's marker damaged rather than edited: cut
// short of it, or as long with one byte changed (an edit that names another record changes
// more; one that changes a digit of its number names the same record, found by its bytes).
bool EndIsDamaged(const JournalSlot& slot, const MarkerFile& found) {
  const std::string_view now = found.content, ours = slot.marker;
  if (!found.exists || now.empty() || ours.empty() || now == ours) return false;
  if (now.size() < ours.size()) return ours.starts_with(now);
  if (now.size() != ours.size()) return false;
  size_t changed = 0;
  for (size_t i = 0; i < now.size(); ++i) changed += now[i] != ours[i] ? 1 : 0;
  return changed == 1;
}

// What settling this board's own journal does to FENLIMAR.END.
enum class EndFix { Keep, WriteMarker, TakeEnd };

// `listSize`: the list's now (-1: there is none). Only a list that still holds what the
// marker names (as long as at the commit) gets it back: one removed or made anew by the sysop,
// with the marker, starts the board afresh.
EndFix FixOf(const JournalSlot& slot, const MarkerFile& found, std::int64_t listSize) {
  if ((found.exists && found.content == slot.marker) || (!found.exists && slot.marker.empty())) return EndFix::Keep;
  if (slot.state == CommitState::Committed && (EndLostTheMarker(slot, found) || EndIsDamaged(slot, found)) &&
      !slot.marker.empty() && listSize >= slot.listSize)
    return EndFix::WriteMarker;
  return EndFix::TakeEnd;
}

// The directory `path`, the list's: the board's own when the list is no link, else opened in
// `linked`.
const Directory& ListDirectoryFor(const Directory& board, const std::string& path, Directory& linked,
                                  std::source_location where) {
  if (path == board.path()) return board;
  linked = Directory(path, where);
  return linked;
}

}  // namespace

FileKey KeyOf(const File& f, std::source_location where) {
  struct statx sx {};
  if (::statx(f.fd(), "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &sx) != 0) RaiseIoError(errno, f.path(), where);
  FileKey k{sx.stx_ino, 0, 0};
  if ((sx.stx_mask & STATX_BTIME) != 0) {
    k.bornSeconds = sx.stx_btime.tv_sec;
    k.bornNanoseconds = sx.stx_btime.tv_nsec;
  }
  return k;
}

std::string ListDirectoryOf(const std::string& listPath) {
  struct stat st {};
  if (::lstat(listPath.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return DirectoryOf(listPath);
  char resolved[PATH_MAX];
  if (::realpath(listPath.c_str(), resolved) != nullptr) return DirectoryOf(resolved);
  char target[PATH_MAX];
  const ssize_t n = ::readlink(listPath.c_str(), target, sizeof target - 1);
  if (n <= 0) return DirectoryOf(listPath);
  const std::string to(target, static_cast<size_t>(n));
  return to.starts_with('/') ? DirectoryOf(to) : DirectoryOf(DirectoryOf(listPath) + "/" + to);
}

std::string ListJournal::NameForThisBoard(const Directory& board, const Directory& listDir) {
  struct stat list {
  }, here{};
  if (::fstat(listDir.fd(), &list) == 0 && ::fstat(board.fd(), &here) == 0 && list.st_dev == here.st_dev &&
      list.st_ino == here.st_ino)
    return std::string(kOwnListJournal);
  const std::string dir = board.FullPath();
  char digits[kBoardDigits + 1];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(Fnv1a64(dir)));
  return std::string(kJournalPrefix) + digits + std::string(kJournalSuffix);
}

std::string ListJournal::Path() const { return dir_->PathOf(name_); }

bool ListJournal::Open(const Directory& board, const std::string& dir, const File& list, StandardStreams& streams,
                       std::source_location where) {
  dir_ = &ListDirectoryFor(board, dir, linkedDir_, where);
  streams_ = &streams;
  name_ = NameForThisBoard(board, *dir_);
  UndoDeadAppends(*dir_, list, name_, streams, step_, where);
  if (name_ != kOwnListJournal) UndoLeftBehind(board, list, streams, step_, where);
  int fd = dir_->OpenAt(name_, O_RDWR | O_NOFOLLOW | O_NONBLOCK);
  std::string trouble;
  if (fd >= 0) {
    ReadJournal j = ReadSlots(fd);
    if (j.blank) {
      ::close(fd);
      if (const int err = dir_->Remove(name_); err != 0) RaiseIoError(err, Path(), where);
    } else if (j.trouble.empty()) {
      file_ = File(fd, Path());
      slot_ = std::move(j.slot);
      if (j.cut) {
        streams.WriteDiagnostic(Severity::Warning, Path(),
                                "is shorter than a journal; its last whole state is taken, and it is made "
                                "whole again");
        // Both places written again, the older with the state taken, so that it is whole.
        TruncateFile(file_, static_cast<std::int64_t>(kJournalSize), where);
        Write(slot_, where);
        Write(slot_, where);
      }
      return true;
    } else {
      ::close(fd);
      trouble = j.trouble;
    }
  } else if (errno != ENOENT) {
    trouble = errno == ELOOP ? "is a link" : std::strerror(errno);
  }
  if (!trouble.empty()) {
    // Nothing can be read of it: what it held is lost, and a new one takes its place.
    streams.WriteDiagnostic(Severity::Warning, Path(),
                            trouble +
                                "; it is made anew, and an unfinished commit it held is not taken "
                                "back (its uploads may be listed twice)");
    if (dir_->Remove(name_) != 0) {
      const std::string aside = name_ + ".damaged";
      if (dir_->Rename(name_, aside) != 0) RaiseErrorAbout(kPathFileAccessError, Path(), "cannot be removed", where);
    }
  }
  fd = dir_->OpenAt(name_, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  if (fd < 0) {
    if (CannotKeepOne(errno)) {
      reason_ = std::strerror(errno);
      return false;
    }
    RaiseOpenError(errno, OpenMode::Replace, Path(), where);
  }
  file_ = File(fd, Path());
  // A new journal: its first slot whole, the state Committed with the marker the board has
  // now (settled from FENLIMAR.END's content by the first Settle), its entry durable (and the
  // list's, made just before it in the same directory). Its bytes need no sync of their own:
  // lost, they read as a journal never written, which held nothing; the first Appending
  // state's sync makes them durable before the list is touched.
  JournalSlot first;
  first.endWasMissing = true;
  slot_ = first;
  try {
    TruncateFile(file_, static_cast<std::int64_t>(kJournalSize), where);
    SlotBytes copy;
    Encode(first, copy);
    WriteFileAt(file_, std::string_view(copy.bytes, kCopySize), 0, where);
    WriteFileAt(file_, std::string_view(copy.bytes, kCopySize), kCopySize, where);
    if (const int err = dir_->Sync(); err != 0) RaiseIoError(err, dir_->path(), where);
  } catch (const RunError& e) {
    file_.Close();
    static_cast<void>(dir_->Remove(name_));
    if ((e.code & 0xFF) != kDiskFull) throw;
    reason_ = ReasonOf(e);
    return false;
  }
  fresh_ = true;
  return true;
}

void ListJournal::Write(JournalSlot next, std::source_location where) {
  ++next.sequence;
  if (const int err = WriteSlot(file_.fd(), next); err != 0) RaiseIoError(err, file_.path(), where);
  slot_ = std::move(next);
}

void ListJournal::Settle(const File& list, MarkerWriter& writer, MarkerFile& found, std::source_location where) {
  if (fresh_) {
    // Made by this run: the board's marker is what FENLIMAR.END holds.
    slot_.marker = found.exists ? found.content : std::string();
    slot_.endWasMissing = !found.exists;
    slot_.endBefore = found.exists ? Fnv1a64(found.content) : 0;
    return;
  }
  if (slot_.state == CommitState::Appending) {
    step_ = RecoveryStep::Undoing;
    const bool cut = CutBack(list, slot_, where);
    streams_->WriteDiagnostic(Severity::Warning, Path(),
                              "an earlier run of this board ended before its commit; " + WhatCutBackDid(cut) +
                                  ", and its uploads are listed again");
    JournalSlot next = slot_;
    next.state = CommitState::Committed;
    Write(std::move(next), where);
    step_ = RecoveryStep::Done;
  }
  switch (FixOf(slot_, found, FileSize(list, where))) {
    case EndFix::Keep: return;
    case EndFix::WriteMarker:
      step_ = RecoveryStep::Done;
      if (EndIsDamaged(slot_, found))
        streams_->WriteDiagnostic(Severity::Warning, found.path,
                                  "is the marker the board's journal holds, cut or with bytes changed; the "
                                  "journal's is written back, and the run resumes there");
      writer.Prepare(found, where);
      if (const int err = writer.Write(slot_.marker, true, where); err != 0) RaiseIoError(err, found.path, where);
      found.exists = true;
      found.content = slot_.marker;
      return;
    case EndFix::TakeEnd:
      slot_.marker = found.exists ? found.content : std::string();
      slot_.endWasMissing = !found.exists;
      slot_.endBefore = found.exists ? Fnv1a64(found.content) : 0;
      return;
  }
}

void ListJournal::BeginAppend(const File& list, std::int64_t size, std::int64_t marksStart,
                              std::source_location where) {
  JournalSlot next = slot_;
  next.state = CommitState::Appending;
  next.list = KeyOf(list, where);
  next.listSize = size;
  next.marksStart = marksStart;
  next.tailStart = marksStart / kBlock * kBlock;
  next.tail.resize(static_cast<size_t>(marksStart - next.tailStart));
  if (ReadFileAt(list, next.tail.data(), next.tail.size(), next.tailStart, where) != next.tail.size())
    RaiseErrorAbout(kInputPastEndOfFile, list.path(), "became shorter while the run read it", where);
  Write(std::move(next), where);
}

void ListJournal::Commit(const File& list, std::int64_t size, const MarkerFile& found, std::string marker,
                         std::source_location where) {
  JournalSlot next = slot_;
  next.state = CommitState::Committed;
  next.list = KeyOf(list, where);
  next.listSize = size;
  next.marksStart = next.tailStart = size;
  next.tail.clear();
  next.endWasMissing = !found.exists;
  next.endBefore = found.exists ? Fnv1a64(found.content) : 0;
  next.marker = std::move(marker);
  Write(std::move(next), where);
}

bool ListJournal::Undo(const File& list) noexcept {
  try {
    static_cast<void>(CutBack(list, slot_, std::source_location::current()));
    JournalSlot next = slot_;
    next.state = CommitState::Committed;
    Write(std::move(next), std::source_location::current());
    return true;
  } catch (const RunError&) {
    return false;
  }
}

bool ListJournal::RemoveIfFresh() {
  if (!fresh_ || !file_.IsOpen() || slot_.state != CommitState::Committed) return false;
  file_.Close();
  return dir_->Remove(name_) == 0;
}

SettlePlan PlanSettle(const Directory& board, MarkerFile& found, std::source_location where) {
  SettlePlan plan;
  const std::string listName = board.FindIgnoringCase(kListFileName);
  const std::string listPath = board.PathOf(listName);
  Directory linked;
  const Directory* listDir = nullptr;
  try {
    listDir = &ListDirectoryFor(board, ListDirectoryOf(listPath), linked, where);
  } catch (const RunError&) {
    return plan;
  }
  const Directory& dir = *listDir;
  const std::string own = ListJournal::NameForThisBoard(board, dir);
  struct stat st {};
  const std::int64_t listSize =
      ::fstatat(board.fd(), listName.c_str(), &st, 0) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
  for (const std::string& name : dir.Names()) {
    if (!IsJournalName(name)) continue;
    const int fd = dir.OpenAt(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    const File f(fd, dir.PathOf(name));
    const ReadJournal j = ReadSlots(fd);
    if (j.blank || !j.trouble.empty()) continue;
    if (name != own) {
      plan.undoesOthers += j.slot.state == CommitState::Appending ? 1 : 0;
      continue;
    }
    JournalSlot slot = j.slot;
    if (slot.state == CommitState::Appending) {
      plan.undoesOwn = true;
      slot.state = CommitState::Committed;
    }
    if (FixOf(slot, found, listSize) == EndFix::WriteMarker) {
      plan.writesMarker = true;
      found.exists = true;
      found.content = slot.marker;
    }
  }
  if (own != kOwnListJournal) {
    const int fd = ::open(std::string(kOwnListJournal).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      const File f(fd, std::string(kOwnListJournal));
      const ReadJournal j = ReadSlots(fd);
      plan.undoesOwn |= !j.blank && j.trouble.empty() && j.slot.state == CommitState::Appending;
    }
  }
  return plan;
}

}  // namespace fenlimar
