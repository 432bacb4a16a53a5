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
#include "screen/console.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fenlimar {

struct MarkerFile;
class MarkerWriter;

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

/// What every upload line of one session shares: the stamp (at most 18 bytes) and the
/// caller name (at most 64, see kCallerRoom). A line copies them from where they lie.
struct SessionParts {
  std::string_view stamp;
  std::string_view callerName;
};

/// The line for one upload: the file name in a field of 12, two blanks, the stamp,
/// two blanks, the caller name.
Text BuildUploadLine(std::string_view fileName, std::string_view stamp, std::string_view callerName);

/// One upload's line to emit: its file name (see kNameRoom), at most 12 bytes of which
/// are shown, and its session's parts.
struct UploadLine {
  const char* name = nullptr;
  size_t nameLength = 0;
  const SessionParts* session = nullptr;
};

/// Stages the lines of `count` uploads in `list`, each printed on the screen too at a terminal.
void EmitUploads(UploadList& list, const UploadLine* lines, size_t count);

namespace upload_line {

constexpr size_t kNameField = 12;
// The name field and its two blanks.
constexpr size_t kFieldWidth = kNameField + 2;
// The usual stamp's length; a line with it takes every part in fixed-size pieces.
constexpr size_t kStamp = 18;
// What building a line may write: the field in 16 bytes, the stamp, two blanks,
// the caller name's piece, then CR LF.
constexpr size_t kLineRoom = kFieldWidth + kStamp + 2 + kCallerRoom + 2;

#if defined(__SSE2__)
// Byte i of mask n is FFh for i < n: the name field's bytes a name of n (0 to 12) shows.
struct alignas(16) NameMask {
  unsigned char keep[16];
};
inline constexpr auto kNameMasks = [] {
  std::array<NameMask, kNameField + 1> masks{};
  for (size_t n = 0; n <= kNameField; ++n)
    for (size_t i = 0; i < n; ++i) masks[n].keep[i] = 0xFF;
  return masks;
}();
#else
// The bits of a word's first n (0 to 8) bytes as it was loaded from memory, by
// n: a table, so that no branch depends on a name's length.
inline constexpr auto kFirstBytes = [] {
  std::array<std::uint64_t, 9> bits{};
  for (unsigned n = 1; n <= 8; ++n) {
    constexpr std::uint64_t kAll = ~std::uint64_t{0};
    if constexpr (std::endian::native == std::endian::little) bits[n] = kAll >> (64 - 8 * n);
    else bits[n] = kAll << (64 - 8 * n);
  }
  return bits;
}();
#endif

// Builds the upload's line at `at`, which has kLineRoom bytes; gives its length.
// Fixed-size moves only: the lengths of names differ from line to line, and a
// branch on them was mispredicted for most lines. The parts are taken from the
// records they lie in, not from a copy the scan has just written: a piece that
// straddles several recent writes waits for them to reach the cache.
inline size_t Put(char* at, const char* name, size_t nameLength, const SessionParts& session) {
  // The name field: the name's first 12 bytes over blanks, in one 16-byte piece
  // whose bytes past the name are masked to blanks.
  const size_t shown = std::min(nameLength, kNameField);
#if defined(__SSE2__)
  const __m128i keep = _mm_load_si128(reinterpret_cast<const __m128i*>(kNameMasks[shown].keep));
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(name));
  const __m128i field = _mm_or_si128(_mm_and_si128(keep, bytes), _mm_andnot_si128(keep, _mm_set1_epi8(' ')));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), field);
#else
  constexpr std::uint64_t kBlanks = 0x2020202020202020;
  std::uint64_t word[2];
  std::memcpy(word, name, sizeof word);
  const size_t inFirst = std::min<size_t>(shown, 8);
  const std::uint64_t keep0 = kFirstBytes[inFirst];
  const std::uint64_t keep1 = kFirstBytes[shown - inFirst];
  word[0] = (word[0] & keep0) | (kBlanks & ~keep0);
  word[1] = (word[1] & keep1) | (kBlanks & ~keep1);
  std::memcpy(at, word, sizeof word);
#endif
  char* to = at + kFieldWidth;
  const std::string_view stamp = session.stamp;
  if (stamp.size() == kStamp) [[likely]] {
    // Two pieces of 16 that overlap: not a byte past the stamp.
    std::memcpy(to, stamp.data(), 16);
    std::memcpy(to + 2, stamp.data() + 2, 16);
  } else if (!stamp.empty()) {
    std::memcpy(to, stamp.data(), stamp.size());
  }
  to += stamp.size();
  to[0] = ' ';
  to[1] = ' ';
  const std::string_view caller = session.callerName;
  // (An empty part may have no bytes at all behind it.)
  if (!caller.empty()) std::memcpy(to + 2, caller.data(), kCallerRoom);
  return static_cast<size_t>(to + 2 - at) + caller.size();
}

}  // namespace upload_line

/// Builds one upload's line and its CR LF at `at` (upload_line::kLineRoom bytes); gives the end.
inline char* PutUploadLine(char* at, const char* name, size_t nameLength, const SessionParts& session) {
  const size_t n = upload_line::Put(at, name, nameLength, session);
  at[n] = '\r';
  at[n + 1] = '\n';
  return at + n + 2;
}

}  // namespace fenlimar
