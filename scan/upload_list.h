// The upload list FENLIMAR.INF: one line per upload, echoed on the screen at a terminal.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <source_location>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/direct_write.h"
#include "runtime/file.h"
#include "runtime/standard_output.h"
#include "runtime/text.h"
#include "runtime/write_back.h"
#include "scan/list_commit.h"
#include "scan/simd.h"

namespace fenlimar {

struct MarkerFile;
class MarkerWriter;

/// Where lines are shown as they are built: a plain function and what it shows them
/// on, both the run's (the screen, at a terminal); none when the lines go to standard output
/// instead. A value to hold in a local across a block's lines.
struct LineEcho {
  void* on = nullptr;
  void (*show)(void* on, std::string_view line) = nullptr;
  /// Whether the lines are shown.
  explicit operator bool() const { return show != nullptr; }
  /// Shows `line` (without its CR LF).
  void operator()(std::string_view line) const { show(on, line); }
};

/// The upload list FENLIMAR.INF and the lines a run adds to it. The lines go straight after
/// the list's end as the scan builds them, a buffer at a time, once the board's journal says
/// durably where that end was (scan/list_commit.h); the commit makes them durable and moves
/// the marker in one durable step. An end nothing can catch, at any moment, leaves what the
/// next run cuts back to that end or keeps whole: each upload once, no line cut.
class UploadList {
 public:
  /// A list not yet open in the board's directory `board` (which must outlive it), whose
  /// lines (redirected runs) and diagnostics go to `streams`.
  UploadList(StandardStreams& streams, const Directory& board) : streams_(streams), board_(board) {}
  ~UploadList() { static_cast<void>(Abandon()); }
  UploadList(const UploadList&) = delete;
  UploadList& operator=(const UploadList&) = delete;

  /// Opens FENLIMAR.INF in the board's directory (matched ignoring case; created when missing)
  /// and takes its lock, waiting up to a minute for another run that holds it (a list shared
  /// by two boards); undoes every commit a dead run left unfinished on it, this board's
  /// included, and settles FENLIMAR.END (`found`, written by `writer`) to the board's
  /// committed marker. `found` then holds the marker to resume at.
  void Recover(MarkerWriter& writer, MarkerFile& found, std::source_location where = std::source_location::current());

  /// Whether the lines must stay in memory until the commit: no journal can be kept beside
  /// the list (its directory takes no new file).
  bool InMemory() const { return !journal_.IsOpen(); }

  /// How far Recover got.
  RecoveryStep Recovery() const { return journal_.Step(); }

  /// Makes ready to take lines. `echo`: the screen each line is shown on as it is built (a
  /// run at a terminal); none: the lines go to standard output too.
  void Open(LineEcho echo);

  /// For a run that changes nothing (--dry-run): no list is opened, and the lines go to
  /// standard output alone.
  void OpenForDryRun();

  bool IsOpen() const { return list_.IsOpen(); }

  /// Where each line is shown as it is built; nowhere when the lines go to standard output.
  LineEcho Echo() const { return echo_; }

  /// Room for `size` more bytes of lines after those built; the built lines go out to the
  /// list first when the buffer lacks it (standard output takes them before, when
  /// redirected). A failed write raises.
  char* Room(size_t size) {
    if (size <= capacity_ - fill_) [[likely]]
      return buffer_.get() + fill_;
    return MakeRoom(size);
  }

  /// Counts what was built at Room() up to `end` as lines, `lines` of them.
  void Add(const char* end, size_t lines) {
    fill_ = static_cast<size_t>(end - buffer_.get());
    lines_ += static_cast<std::int64_t>(lines);
  }

  /// The lines built so far.
  std::int64_t Lines() const { return lines_; }

  /// The bytes of the lines a dry run built, those it printed and let go included.
  std::int64_t Bytes() const { return printedOnly_ + static_cast<std::int64_t>(fill_); }

  /// Writes the lines that standard output has not had yet there (redirected runs, at each
  /// frame). A failed write raises.
  void Publish();

  /// Publish at an end that does not finish: going on through signals, ignoring a failure.
  void PublishUnchecked();

  /// The commit: the lines durable in the list, then FENLIMAR.END (`found`, made ready by
  /// `writer`) replaced by the marker of session start `record`, number `number`. Once it
  /// has begun, a signal is acted on only after it. A failure before the commit is decided
  /// gives the list back (or leaves that to the next run), and raises.
  void Commit(MarkerWriter& writer, const MarkerFile& found, std::string_view record, std::int64_t number,
              std::source_location where = std::source_location::current());

  /// Closes the list after a finished run, letting its lock go.
  void Close();

  /// Closes the list at an end that does not finish: lines not committed are given back
  /// first (where that fails, the next run cuts them), and a list and journal this run made
  /// go again. Gives what is left of this run's lines.
  ListLeft Abandon() noexcept;

 private:
  void OpenLocked(std::source_location where);
  char* MakeRoom(size_t size);
  void Spill();
  void Begin(std::source_location where);

  StandardStreams& streams_;
  const Directory& board_;
  File list_;
  std::string listName_;  // its name in the board's directory
  ListJournal journal_;
  LineEcho echo_;
  bool redirected_ = false;
  bool stdoutShared_ = false;  // redirected to a regular file, written by the write-back helper
  bool createdList_ = false;   // the run made the list: a failure before its commit removes it
  // The lines built and not yet written to the list. Its bytes are not cleared when it is
  // made: only what the run puts in it is read, and untouched pages cost nothing.
  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;
  size_t fill_ = 0;
  size_t published_ = 0;  // of buffer_, what standard output has had
  // The buffer the helper writes out while the scan fills the other.
  std::unique_ptr<char[]> spare_;
  size_t spareCapacity_ = 0;
  DirectWriter direct_;  // the list's whole blocks, written around the page cache
  bool directTried_ = false;
  WriteBack writeBack_;  // of the list: writes it, starts its way to the disk, syncs it
  // Once the journal is Appending: the list's end the run found, and where the next bytes go.
  bool appending_ = false;
  std::int64_t listSize_ = 0;
  std::int64_t marksStart_ = 0;
  std::int64_t writeAt_ = 0;
  ListLeft left_ = ListLeft::Nothing;
  bool dry_ = false;              // the lines go to standard output alone
  std::int64_t printedOnly_ = 0;  // a dry run's bytes of lines printed and let go
  std::int64_t lines_ = 0;
};

/// The parts of an upload line are copied in fixed-size pieces that may read past the
/// part: from a file name's start 16 bytes can be read, from a caller name's 64 (each lies
/// in a record with the log's room after it, or in a copy as long).
constexpr size_t kNameRoom = 16;
constexpr size_t kCallerRoom = 64;

/// What every upload line of one session shares: the stamp (at most 18 bytes, with 18 that
/// can be read) and the caller name (at most 64, with kCallerRoom that can be read). A line
/// copies them from where they lie.
struct SessionParts {
  std::string_view stamp;
  std::string_view callerName;
};

namespace upload_line {

constexpr size_t kNameField = simd::kNameField;
// The name field and its two blanks.
constexpr size_t kFieldWidth = kNameField + 2;
// The longest stamp; a shorter one is what the record's end left of it.
constexpr size_t kStamp = 18;
// What building a line may write: the field, the stamp, two blanks, the caller
// name's piece, then CR LF.
constexpr size_t kLineRoom = kFieldWidth + kStamp + 2 + kCallerRoom + 2;
// The name field's piece reads a name's room and writes the field, its two blanks and two
// bytes that the stamp, or the blanks after it, write again.
static_assert(simd::kNameFieldStore == kNameRoom && simd::kNameFieldStore == kFieldWidth + 2);

}  // namespace upload_line

/// Builds, at `at` (upload_line::kLineRoom bytes), the line of the upload whose file name
/// starts at `name` (kNameRoom bytes readable, `nameLength` of them the name) in the session
/// of `session`: the name field, two blanks, the stamp, two blanks, the caller name, CR LF.
/// Gives the line's end. Fixed-size moves only, each part written in whole pieces over the
/// end of the one before: the lengths of names differ from line to line, and a branch on
/// them was mispredicted for most lines. The parts are taken from the records they lie in,
/// not from a copy the scan has just written: a piece that straddles several recent writes
/// waits for them to reach the cache.
inline char* PutUploadLine(char* at, const char* name, size_t nameLength, const SessionParts& session) {
  // Read first: the line's stores are of bytes, after which the compiler would read them again.
  const std::string_view stamp = session.stamp;
  const std::string_view caller = session.callerName;
  // The name field: the name's first 12 bytes over blanks, in one 16-byte piece.
  simd::PutNameField(at, name, std::min(nameLength, upload_line::kNameField));
  char* to = at + upload_line::kFieldWidth;
  // Two pieces of 16 that overlap, 18 bytes.
  std::memcpy(to, stamp.data(), 16);
  std::memcpy(to + 2, stamp.data() + 2, 16);
  to += stamp.size();
  std::memcpy(to, "  ", 2);
  to += 2;
  // Half the piece when that is enough, as it nearly always is.
  std::memcpy(to, caller.data(), kCallerRoom / 2);
  if (caller.size() > kCallerRoom / 2) [[unlikely]]
    std::memcpy(to + kCallerRoom / 2, caller.data() + kCallerRoom / 2, kCallerRoom / 2);
  to += caller.size();
  std::memcpy(to, "\r\n", 2);
  return to + 2;
}

}  // namespace fenlimar
