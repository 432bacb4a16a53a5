#include "scan/session_scan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <type_traits>

#include "runtime/error_report.h"
#include "runtime/signals.h"

namespace fenlimar {
namespace {

// A block is marked for closing records and uploads, and a mark compared with
// both; a session start is looked for only where one is due (see NextStart).
constexpr simd::MarkTable kMarkTable = simd::MarkTableFor({kClosingText, kUploadText});
constexpr simd::KeywordTable kMarkedKeywords = simd::KeywordTableFor({kClosingText, kUploadText});
constexpr simd::MarkTable kStartTable = simd::MarkTableFor({kSessionStartText});
static_assert(63 + 16 <= kRecordLength + kRecordRoom);  // the bytes compared at the last place a mark can have

// By a place: the marked keywords that fit there, bit 0 the closing record's
// "on at", bit 1 the upload's.
constexpr auto kFitAt = [] {
  std::array<std::uint8_t, kRecordLength> fit{};
  for (size_t p = 0; p < fit.size(); ++p)
    fit[p] = static_cast<std::uint8_t>((p + kClosingText.size() <= kRecordLength ? 1 : 0) |
                                       (p + kUploadText.size() <= kRecordLength ? 2 : 0));
  return fit;
}();

// A step is this many blocks, a thousand records or so: some ten microseconds
// of scanning here, far finer than a frame even on a machine a hundred times slower.
constexpr int kBlocksPerStep = 16;

// The error of a record with a keyword in columns 1 to 6 (see RaiseTooFarLeft).
constexpr int kNegativeCutOfRecord = kIllegalFunctionCall;

// The block's records `from` (from 0) onwards, as bits.
constexpr std::uint64_t From(unsigned from) { return from >= 64 ? 0 : ~std::uint64_t{0} << from; }

// The block's records `from` through `to` (from <= to < 64), as bits; the shift
// out of a word's top for `to` 63 leaves the difference right.
constexpr std::uint64_t Between(unsigned from, unsigned to) {
  return (std::uint64_t{2} << to) - (std::uint64_t{1} << from);
}
static_assert(Between(0, 63) == ~std::uint64_t{0} && Between(5, 5) == 0x20 && Between(62, 63) == From(62));

// The block's records 0 through `to`, as bits.
constexpr std::uint64_t Through(unsigned to) { return (std::uint64_t{2} << to) - 1; }
static_assert(Through(63) == ~std::uint64_t{0} && Through(0) == 1);

// No record of a block: past its last. And its last.
constexpr unsigned kNoRecord = simd::kBlockRecords;
constexpr unsigned kLastRecord = simd::kBlockRecords - 1;

// The lowest bit set in `bits`, which has one: with no case for none, which
// std::countr_zero has on a CPU without tzcnt.
unsigned Lowest(std::uint64_t bits) {
#if defined(__GNUC__)
  return static_cast<unsigned>(__builtin_ctzll(bits));
#else
  return static_cast<unsigned>(std::countr_zero(bits));
#endif
}

// The first of the block's records `from` on that `holds` has, or kNoRecord.
unsigned FirstFrom(std::uint64_t holds, unsigned from) {
  return static_cast<unsigned>(std::countr_zero(holds & From(from)));
}

// The column (from 1) where "from" first stands among the `places` of a record
// where it may, 0 where it does not.
unsigned StartColumn(const char* record, std::uint64_t places) {
  for (places &= ~std::uint64_t{0} >> (kSessionStartText.size() - 1); places != 0; places &= places - 1) {
    const auto p = Lowest(places);
    if (std::memcmp(record + p, kSessionStartText.data(), kSessionStartText.size()) == 0) return p + 1;
  }
  return 0;
}

// The caller name before "from" at `column` (7 or more) of a start record.
std::string_view CallerName(const char* record, unsigned column) { return {record + 5, size_t{column} - 7}; }

// By the column of "on at": the length of the stamp after it, 18 bytes or what the
// record's end leaves of them.
constexpr auto kStampLength = [] {
  std::array<std::uint8_t, kRecordLength + 1> length{};
  for (int column = 1; column <= kRecordLength; ++column)
    length[static_cast<size_t>(column)] = static_cast<std::uint8_t>(std::clamp(kRecordLength - 5 - column, 0, 18));
  return length;
}();

// The stamp after "on at" at `column` of a closing record.
std::string_view Stamp(const char* record, unsigned column) { return {record + column + 5, kStampLength[column]}; }

// A line copies a stamp and a caller name from their records in whole pieces:
// they stay within the record's room in the log's window. ("on at" stands at
// column 60 at most.)
static_assert(60 + 5 + upload_line::kStamp <= kRecordLength + kRecordRoom &&
              5 + kCallerRoom <= kRecordLength + kRecordRoom);

}  // namespace

SessionScan::SessionScan(CallersLog& log, std::int64_t resumeRecord, bool skipResumeSession)
    : log_(log),
      resumeRecord_(resumeRecord),
      skipResumeSession_(skipResumeSession),
      listedDue_(skipResumeSession),
      last_(log.RecordCount()),
      next_(resumeRecord) {}

bool SessionScan::Step(UploadList& list) {
  CheckInterrupt();
  for (int n = 0; n < kBlocksPerStep && next_ <= last_; ++n) {
    Read(next_);
    switch (phase_) {
      case Phase::Walking: Walk(0, list); break;
      case Phase::Seeking: Seek(list); break;
      case Phase::Replaying: Replay(list); break;
    }
  }
  if (next_ <= last_) return true;
  result_.openStart = openStart_;
  result_.end = openStart_ != 0 ? ScanEnd::SessionNotClosed : ScanEnd::NoFurtherSession;
  if (result_.lastClosedStart != 0) result_.lastClosedStartRecord.assign(closedStart_, kRecordLength);
  return false;
}

// Reads the block at record `first`, marks it and settles every mark: where "on
// at" or ">> uploaded <<" really stands, the first time in its record. A mark is
// compared with both, with no branch on which it may be: closing records and
// uploads follow one another as the callers did, and a branch on them was
// mispredicted about once a session.
void SessionScan::Read(std::int64_t first) {
  Block& b = block_;
  b.first = first;
  b.count = static_cast<unsigned>(std::min<std::int64_t>(simd::kBlockRecords, last_ - first + 1));
  b.bytes = log_.Records(first, b.count);
  b.startsFrom = b.count;
  b.holds[kStart] = 0;
  const char* const bytes = b.bytes;
  // A record's first mark; nearly every record with marks has one alone. What it
  // settles to is noted by record, bit 0 for "on at", bit 1 for ">> uploaded <<",
  // bit 2 where the record has more marks; its column goes to both rows, as the
  // record's bits say which it is.
  simd::RecordBytes settled{};
  for (std::uint64_t marked = simd::MarkBlock(bytes, b.count, kMarkTable, b.marks); marked != 0; marked &= marked - 1) {
    const auto j = Lowest(marked);
    const std::uint64_t places = b.marks[j];
    const auto p = Lowest(places);
    const unsigned stands = simd::KeywordsAt(bytes + j * kRecordLength + p, kMarkedKeywords) & kFitAt[p];
    settled.bytes[j] = static_cast<std::uint8_t>(stands | unsigned{(places & (places - 1)) != 0} << 2);
    b.column[kClosing][j] = b.column[kUpload][j] = static_cast<std::uint16_t>(p + 1);
  }
  const simd::Planes planes = simd::PlanesOf(settled);
  std::uint64_t closings = planes.bit[0], uploads = planes.bit[1];
  // The other marks of the records that have more, where a keyword may stand
  // that the first did not show.
  for (std::uint64_t more = planes.bit[2]; more != 0; more &= more - 1) {
    const auto j = Lowest(more);
    const std::uint64_t bit = std::uint64_t{1} << j;
    const std::uint64_t marks = b.marks[j];
    for (std::uint64_t places = marks & (marks - 1); places != 0; places &= places - 1) {
      const auto p = Lowest(places);
      const unsigned stands = simd::KeywordsAt(b.Record(j) + p, kMarkedKeywords) & kFitAt[p];
      if ((stands & 1) != 0 && (closings & bit) == 0) {
        closings |= bit;
        b.column[kClosing][j] = static_cast<std::uint16_t>(p + 1);
      }
      if ((stands & 2) != 0 && (uploads & bit) == 0) {
        uploads |= bit;
        b.column[kUpload][j] = static_cast<std::uint16_t>(p + 1);
      }
    }
  }
  b.holds[kClosing] = closings;
  b.holds[kUpload] = uploads;
}

// The first session start from the block's record `at` on. A session
// nearly always starts right after the closing record of the one before, so that
// record is looked at alone, by the places of the keyword's first byte; when it
// is no start, the rest of the block is marked for starts, once.
[[gnu::always_inline]] inline SessionScan::Start SessionScan::NextStart(unsigned at) {
  Block& b = block_;
  if (at < b.startsFrom) [[likely]] {
    const char* const record = b.Record(at);
    if (const unsigned column = StartColumn(record, simd::PlacesOf(record, kSessionStartText[0])); column != 0)
        [[likely]]
      return {at, column};
    SettleStartsAfter(at);
  }
  const unsigned s = FirstFrom(b.holds[kStart], at);
  return {s, s == kNoRecord ? 0u : b.column[kStart][s]};
}

// Marks the block's records after `at` for session starts and settles the marks.
void SessionScan::SettleStartsAfter(unsigned at) {
  Block& b = block_;
  b.startsFrom = at + 1;
  if (b.startsFrom == b.count) return;
  std::uint64_t marks[simd::kBlockRecords];
  for (std::uint64_t marked = simd::MarkBlock(b.Record(at + 1), b.count - at - 1, kStartTable, marks); marked != 0;
       marked &= marked - 1) {
    const auto i = Lowest(marked);
    if (const unsigned column = StartColumn(b.Record(at + 1 + i), marks[i]); column != 0) {
      b.holds[kStart] |= std::uint64_t{1} << (at + 1 + i);
      b.column[kStart][at + 1 + i] = static_cast<std::uint16_t>(column);
    }
  }
}

// Walks the block from its record `at` on, outside every session: each session
// that starts and closes in it is settled, then the lines of them all are emitted.
void SessionScan::Walk(unsigned at, UploadList& list) {
  const Block& b = block_;
  // In locals: the stores of the parts below are of pointers, which the compiler
  // cannot tell from the block's.
  const char* const bytes = b.bytes;
  const std::uint64_t closings = b.holds[kClosing];
  if (listedDue_) [[unlikely]] {
    // The scan's first block: a session that starts at the resume record is walked to its
    // closing record without its lines.
    listedDue_ = false;
    if (const Start start = NextStart(at); start.record == at) {
      const unsigned c = FirstFrom(closings, at);
      if (c == kNoRecord) {
        StaysOpen(at, start.column);
        return;
      }
      at = c + 1;
    }
  }
  // The sessions walked run from `from` through the last closing record, but for
  // the records outside them.
  const unsigned from = at;
  std::uint64_t outside = 0;
  unsigned lastStart = 0, lastClosing = 0;
  int closed = 0;
  auto owedUploads = [&] { return closed == 0 ? 0 : b.holds[kUpload] & From(from) & Through(lastClosing) & ~outside; };
  for (;;) {
    // The next session start; the records before it belong to no session.
    const Start start = NextStart(at);
    const unsigned s = start.record;
    if (s != at) [[unlikely]]
      outside |= From(at) & ~From(s);
    if (s >= kNoRecord) {
      next_ = b.End();
      break;
    }
    if (start.column < 7) [[unlikely]] {
      owed_.uploads = owedUploads();
      Emit(list);
      RaiseTooFarLeft(b.first + s, kSessionStartText);
    }
    // Its closing record; the start record itself may be it.
    const unsigned c = FirstFrom(closings, s);
    if (c == kNoRecord) {
      StaysOpen(s, start.column);
      break;
    }
    // What its lines share. Its uploads' lines are owed with the others' below:
    // nothing stops a session's lines halfway, and there is no branch on
    // whether it has any (a session has them or not as its caller did).
    owed_.parts[c] = {Stamp(bytes + c * kRecordLength, b.column[kClosing][c]),
                      CallerName(bytes + s * kRecordLength, start.column)};
    ++closed;
    lastStart = s;
    lastClosing = c;
    at = c + 1;
  }
  CountStrays(outside);
  if (closed == 0) return;
  result_.closedSessions += closed;
  result_.lastClosedStart = b.first + lastStart;
  owed_.uploads = owedUploads();
  Emit(list);
  std::memcpy(closedStart_, b.Record(lastStart), kRecordLength);
}

// A session that starts at the block's record `s`, its "from" at `column`, and does not close in it.
void SessionScan::StaysOpen(unsigned s, unsigned column) {
  const Block& b = block_;
  if (b.End() > last_) {
    // The log ends inside it: the next run lists it once it has closed.
    openStart_ = b.first + s;
    next_ = b.End();
  } else if (s > 0) {
    // Walked again from its start in the next block, which nearly always holds the whole
    // of it: the few records marked twice cost less than carrying it over (and
    // keeping what this block settled of them saved nothing measurable).
    next_ = b.first + s;
  } else {
    phase_ = Phase::Seeking;
    long_.start = b.first;
    long_.column = column;
    next_ = b.End();
  }
}

// A block in a session longer than a block: looks for its closing record.
void SessionScan::Seek(UploadList& list) {
  const Block& b = block_;
  const unsigned c = FirstFrom(b.holds[kClosing], 0);
  if (c == kNoRecord) {
    next_ = b.End();
    if (next_ > last_) openStart_ = long_.start;
    return;
  }
  if (Listed(long_.start)) {
    phase_ = Phase::Walking;
    Walk(c + 1, list);
    return;
  }
  ++result_.closedSessions;
  result_.lastClosedStart = long_.start;
  long_.closing = b.first + c;
  // The walk from its start reads the log again: its parts are copied first.
  const size_t stamp = Stamp(b.Record(c), b.column[kClosing][c]).copy(long_.stamp, sizeof long_.stamp);
  std::memcpy(long_.startRecord, log_.Records(long_.start, 1), sizeof long_.startRecord);
  std::memcpy(closedStart_, long_.startRecord, kRecordLength);
  long_.parts = {{long_.stamp, stamp}, CallerName(long_.startRecord, long_.column)};
  phase_ = Phase::Replaying;
  next_ = long_.start;
}

// A block of a session longer than a block, walked again for its lines.
void SessionScan::Replay(UploadList& list) {
  const Block& b = block_;
  const bool closes = long_.closing < b.End();
  const unsigned to = closes ? static_cast<unsigned>(long_.closing - b.first) : b.count - 1;
  owed_.uploads = b.holds[kUpload] & Between(0, to);
  owed_.parts[closes ? to : kLastRecord] = long_.parts;
  Emit(list);
  if (!closes) {
    next_ = b.End();
    return;
  }
  phase_ = Phase::Walking;
  Walk(to + 1, list);
}

// The lines the walk settled as owed, in log order, built where the list stages
// them, and at a terminal each printed on the screen as well: one loop for the
// whole block, with no branch on where a session's lines end. Each line's session
// is the one of the first closing record at or after its upload (see Owed). A
// column too far left is reported when its line is due, after the lines before it.
void SessionScan::Emit(UploadList& list) {
  const Block& b = block_;
  const Owed& owed = owed_;
  const char* const names = b.bytes + 5;  // where each record's file name would start
  // In a local: the lines' stores are of bytes, which the compiler cannot tell from anything.
  const std::uint64_t closings = b.holds[kClosing] | std::uint64_t{1} << kLastRecord;
  // Room for a line a record: a count of the lines would be a call into the
  // compiler's runtime on a CPU without a population count.
  char* out = list.Room(static_cast<size_t>(b.count) * upload_line::kLineRoom);
  const LineEcho echo = list.Echo();
  size_t built = 0;
  // One loop for a terminal and one for standard output, each with a register to spare.
  auto put = [&](auto shown) __attribute__((always_inline)) {
    for (std::uint64_t u = owed.uploads; u != 0; u &= u - 1) {
      const auto j = Lowest(u);
      const unsigned column = b.column[kUpload][j];
      if (column < 7) [[unlikely]] {
        list.Add(out, built);
        RaiseTooFarLeft(b.first + j, kUploadText);
      }
      const SessionParts& parts = owed.parts[Lowest(closings >> j << j)];
      char* const at = out;
      out = PutUploadLine(out, names + j * kRecordLength, column - 7, parts);
      if constexpr (shown) echo(std::string_view(at, static_cast<size_t>(out - at) - 2));
      ++built;
    }
  };
  if (echo)
    put(std::true_type{});
  else
    put(std::false_type{});
  list.Add(out, built);
}

// Counts the uploads among the block's records `outside` every session.
void SessionScan::CountStrays(std::uint64_t outside) {
  const std::uint64_t stray = block_.holds[kUpload] & outside;
  if (stray != 0) [[unlikely]]
    result_.strayUploads += std::popcount(stray);
}

// A keyword in columns 1 to 6 leaves a negative length for the text before it, which
// the text operations refuse with error 5: the record gives the error the cut of its
// text would.
void SessionScan::RaiseTooFarLeft(std::int64_t record, std::string_view keyword) const {
  RaiseErrorAbout(kNegativeCutOfRecord, log_.path(),
                  "record " + std::to_string(record) + ": \"" + std::string(keyword) +
                      "\" stands in columns 1 to 6, where no text can stand before it");
}

}  // namespace fenlimar
