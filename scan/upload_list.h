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

#include "runtime/file.h"
#include "runtime/standard_output.h"
#include "runtime/text.h"
#include "runtime/write_back.h"
#include "scan/commit_record.h"
#include "scan/simd.h"
#include "screen/console.h"

namespace fenlimar {

struct MarkerFile;
class MarkerWriter;

/// The upload list's name in the board's directory (matched ignoring case).
constexpr std::string_view kListFileName = "FENLIMAR.INF";

/// Where staged lines are shown as they are built: on the screen, at a terminal; nowhere when
/// they go to standard output instead. A value to hold in a local across a block's lines.
class LineEcho {
 public:
  explicit LineEcho(Screen* screen) : screen_(screen) {}
  /// Whether the lines are shown.
  explicit operator bool() const { return screen_ != nullptr; }
  /// Prints `line` (without its CR LF) on the screen.
  void operator()(std::string_view line) const { PrintLine(*screen_, line); }

 private:
  Screen* screen_;
};

/// The upload list FENLIMAR.INF and the lines a run adds to it. Nothing reaches the list
/// before the commit: the lines are staged, in memory up to a bound and beyond it in the stage
/// file FENLIMAR.STG beside the marker. The commit writes down durably what it is about to add
/// (a record in FENLIMAR.END), adds it, syncs the list and saves the new marker, so that an end
/// nothing can catch, at any moment, leaves what the next run can finish or forget: each
/// upload once, no line cut.
class UploadList {
 public:
  /// A list not yet open, whose lines (redirected runs) and diagnostics go to `streams`.
  explicit UploadList(StandardStreams& streams) : streams_(streams) {}
  ~UploadList() { Close(); }
  UploadList(const UploadList&) = delete;
  UploadList& operator=(const UploadList&) = delete;

  /// Opens FENLIMAR.INF in the current directory (matched ignoring case; created when missing)
  /// and takes its lock, waiting up to a minute for another run that holds it (a list shared
  /// by two boards). `echo`: the screen each line is shown on as it is staged (a run at a
  /// terminal); none: the lines go to standard output too. `inPlace`: the directory takes no new
  /// file, so the lines stay in memory.
  void Open(Screen* echo, bool inPlace, std::source_location where = std::source_location::current());

  /// For a run that changes nothing (--dry-run): no list is opened, and the lines go to
  /// standard output alone.
  void OpenForDryRun();

  bool IsOpen() const { return list_.IsOpen(); }

  /// Where each line is shown as it is staged; nowhere when the lines go to standard output.
  LineEcho Echo() const { return LineEcho(echo_); }

  /// Room for `size` more bytes of lines after those staged; the staged lines go out to the
  /// stage file first when the buffer lacks it (standard output takes them before, when
  /// redirected). A failed write raises.
  char* Room(size_t size) {
    if (size <= capacity_ - fill_) [[likely]]
      return buffer_.get() + fill_;
    return MakeRoom(size);
  }

  /// Counts what was built at Room() up to `end` as staged lines, `lines` of them.
  void Add(const char* end, size_t lines) {
    fill_ = static_cast<size_t>(end - buffer_.get());
    lines_ += static_cast<std::int64_t>(lines);
  }

  /// The lines staged so far.
  std::int64_t Lines() const { return lines_; }

  /// The bytes of the lines staged so far (for a dry run, of those it printed too).
  std::int64_t Bytes() const { return printedOnly_ + stagedToFile_ + static_cast<std::int64_t>(fill_); }

  /// Writes the staged lines that standard output has not had yet there (redirected runs,
  /// at each frame). A failed write raises.
  void Publish();

  /// Publish at an end that does not finish: going on through signals, ignoring a failure.
  void PublishUnchecked();

  /// The commit: adds the staged lines to the list and replaces FENLIMAR.END (`found`, made
  /// ready by `writer`) by the marker of session start `record`, number `number`. `committed`
  /// is what the marker file says until the lines are in (the marker the run resumed at, or
  /// "SKIP"). Once it has begun, a signal is acted on only after it. A failure gives the list
  /// and the marker back as they were, or, where that cannot be done safely, leaves the commit
  /// for the next run to finish (LeftForNextRun()), and raises.
  void Commit(MarkerWriter& writer, const MarkerFile& found, std::string_view committed, std::string_view record,
              std::int64_t number, std::source_location where = std::source_location::current());

  /// Whether a commit that failed left its record for the next run to finish.
  bool LeftForNextRun() const { return leftForNextRun_; }

  /// Closes the list, letting its lock go; a stage file that no commit record names is removed.
  void Close();

  /// Finishes the commit that `found` holds a record of (an earlier run ended inside it), or
  /// forgets it where the list is no longer the one it was adding to; either way `found` then
  /// holds the marker file's new content. Opens the list first when it is not.
  void FinishInterruptedCommit(MarkerWriter& writer, MarkerFile& found,
                               std::source_location where = std::source_location::current());

 private:
  void OpenLocked(std::source_location where);
  char* MakeRoom(size_t size);
  void Spill();
  void Complete(const CommitRecord& r, const File* stage, std::source_location where);
  void RenameStageOverList(const File& stage, std::source_location where);
  bool RollBack(const CommitRecord& r);

  StandardStreams& streams_;
  File list_;
  std::string listPath_;
  Screen* echo_ = nullptr;
  bool redirected_ = false;
  bool inPlace_ = false;
  // The staged lines not yet in the stage file. Its bytes are not cleared when it is
  // made: only what the run puts in it is read, and untouched pages cost nothing.
  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;
  size_t fill_ = 0;
  size_t published_ = 0;      // of buffer_, what standard output has had
  File stage_;                // the stage file, once the buffer has spilled
  WriteBack writeBack_;       // of the stage file
  std::int64_t stagedToFile_ = 0;
  bool keepStage_ = false;    // a commit record names the stage file
  bool leftForNextRun_ = false;
  bool dry_ = false;          // the lines go to standard output alone
  std::int64_t printedOnly_ = 0;  // a dry run's bytes of lines printed and let go
  std::int64_t lines_ = 0;
};

/// What the next run does first about an unfinished commit.
struct UnfinishedCommit {
  bool dropped = false;  ///< the list is not the one it was adding to: its uploads are listed again
  std::string lines;     ///< else, the whole lines of it that the list lacks, which it adds
};

/// What the next run does about the unfinished commit `found` holds a record of, found by
/// reading the list and the stage file alone (--dry-run): nothing is changed or locked.
UnfinishedCommit LinesTheListLacks(const MarkerFile& found, std::source_location where = std::source_location::current());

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
