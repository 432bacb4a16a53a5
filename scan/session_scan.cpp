#include "scan/session_scan.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <type_traits>

#include "runtime/error_report.h"
#include "runtime/signals.h"
#include "screen/console.h"

namespace fenlimar {
namespace {

constexpr std::string_view kSessionStart = "from";
constexpr std::string_view kClosing = "on at";
constexpr std::string_view kUpload = ">> uploaded <<";
// A block is marked for closing records and uploads; a session start is looked
// for only where one is due (see NextStart).
constexpr simd::MarkTable kMarkTable = simd::MarkTableFor({kClosing, kUpload});
constexpr simd::MarkTable kStartTable = simd::MarkTableFor({kSessionStart});

// A step is this many blocks, a thousand records or so: some ten microseconds
// of scanning here, far finer than a frame even on a machine a hundred times slower.
constexpr int kBlocksPerStep = 16;

// The block's records `from` (from 0) onwards, as bits.
constexpr std::uint64_t From(int from) { return from >= 64 ? 0 : ~std::uint64_t{0} << from; }

// The block's records `from` through `to` (from <= to < 64), as bits; the shift
// out of a word's top for `to` 63 leaves the difference right.
constexpr std::uint64_t Between(int from, int to) { return (std::uint64_t{2} << to) - (std::uint64_t{1} << from); }
static_assert(Between(0, 63) == ~std::uint64_t{0} && Between(5, 5) == 0x20 && Between(62, 63) == From(62));

// The first of the block's records `from` on that `holds` has, or -1.
int FirstFrom(std::uint64_t holds, int from) {
  const std::uint64_t m = holds & From(from);
  return m == 0 ? -1 : std::countr_zero(m);
}

// Whether `keyword` stands at place `p` of `record`: it fits there and its bytes
// are there. With the keyword a constant, the compare is a word compare or two.
[[gnu::always_inline]] inline bool StandsAt(const char* record, size_t p, std::string_view keyword) {
  return p <= kRecordLength - keyword.size() &&
         std::memcmp(record + p, keyword.data(), keyword.size()) == 0;
}

// The caller name before "from" at `column` (7 or more) of a start record.
std::string_view CallerName(const char* record, int column) { return {record + 5, static_cast<size_t>(column - 7)}; }

// The stamp after "on at" at `column` of a closing record: 18 bytes, or what the
// record's end leaves of them.
std::string_view Stamp(const char* record, int column) {
  return {record + column + 5, static_cast<size_t>(std::clamp(kRecordLength - 5 - column, 0, 18))};
}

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

// Reads the block at record `first`, marks it and settles its marks: where "on at"
// or ">> uploaded <<" really stands, the first time in its record. A mark is
// nearly always a keyword, and its first byte tells which.
void SessionScan::Read(std::int64_t first) {
  Block& b = block_;
  b.first = first;
  b.count = static_cast<int>(std::min<std::int64_t>(simd::kBlockRecords, last_ - first + 1));
  b.bytes = log_.Records(first, b.count);
  std::uint64_t closings = 0, uploads = 0;
  b.startsFrom = simd::kBlockRecords;
  b.holds[kStarts] = 0;
  for (std::uint64_t marked = simd::MarkBlock(b.bytes, b.count, kMarkTable, b.marks); marked != 0;
       marked &= marked - 1) {
    const unsigned j = static_cast<unsigned>(std::countr_zero(marked));
    const char* const record = b.bytes + j * kRecordLength;
    for (std::uint64_t places = b.marks[j]; places != 0; places &= places - 1) {
      const unsigned p = static_cast<unsigned>(std::countr_zero(places));
      const std::uint64_t bit = std::uint64_t{1} << j;
      switch (record[p]) {
        case kUpload[0]:
          if ((uploads & bit) == 0 && StandsAt(record, p, kUpload)) {
            uploads |= bit;
            b.column[kUploads][j] = static_cast<std::uint16_t>(p + 1);
          }
          break;
        case kClosing[0]:
          if ((closings & bit) == 0 && StandsAt(record, p, kClosing)) {
            closings |= bit;
            b.column[kClosings][j] = static_cast<std::uint16_t>(p + 1);
          }
          break;
        default:  // the rare mark where no keyword begins
          break;
      }
    }
  }
  b.holds[kClosings] = closings;
  b.holds[kUploads] = uploads;
}

// The column (from 1) where "from" first stands among `places` of a record
// that may hold it, 0 where it does not.
int StartColumn(const char* record, std::uint64_t places) {
  for (; places != 0; places &= places - 1)
    if (const auto p = static_cast<unsigned>(std::countr_zero(places)); StandsAt(record, p, kSessionStart))
      return static_cast<int>(p) + 1;
  return 0;
}

// The first session start from the block's record `at` on, or -1. A session
// nearly always starts right after the closing record of the one before, so that
// record is looked at alone; when it is no start, the rest of the block is
// marked for starts, once.
[[gnu::always_inline]] inline int SessionScan::NextStart(int at) {
  Block& b = block_;
  if (at >= b.count) return -1;
  if (at < b.startsFrom) [[likely]] {
    const char* const record = b.Record(at);
    if (const int column = StartColumn(record, simd::PlacesOf(record, kSessionStart[0])); column != 0) [[likely]] {
      b.column[kStarts][at] = static_cast<std::uint16_t>(column);
      return at;
    }
    SettleStartsAfter(at);
  }
  return FirstFrom(b.holds[kStarts], at);
}

// Marks the block's records after `at` for session starts and settles the marks.
void SessionScan::SettleStartsAfter(int at) {
  Block& b = block_;
  b.startsFrom = at + 1;
  if (b.startsFrom == b.count) return;
  std::uint64_t marks[simd::kBlockRecords];
  for (std::uint64_t marked = simd::MarkBlock(b.Record(at + 1), b.count - at - 1, kStartTable, marks); marked != 0;
       marked &= marked - 1) {
    const int i = std::countr_zero(marked);
    if (const int column = StartColumn(b.Record(at + 1 + i), marks[i]); column != 0) {
      b.holds[kStarts] |= std::uint64_t{1} << (at + 1 + i);
      b.column[kStarts][at + 1 + i] = static_cast<std::uint16_t>(column);
    }
  }
}

// Walks the block from its record `at` on, outside every session: each session
// that starts and closes in it is settled, then the lines of them all are emitted.
void SessionScan::Walk(int at, UploadList& list) {
  const Block& b = block_;
  const std::uint64_t closings = b.holds[kClosings];
  // The record of the block where the session the marker names starts, if it does; -1 for none.
  const std::int64_t listedAt = skipResumeSession_ ? resumeRecord_ - b.first : -1;
  int spans = 0;
  int lastStart = -1;
  for (;;) {
    // The next session start; the uploads before it belong to no session.
    const int s = NextStart(at);
    if (s != at) [[unlikely]] CountStrays(at, s < 0 ? b.count : s);
    if (s < 0) {
      next_ = b.End();
      break;
    }
    const bool listed = s == listedAt;
    if (!listed && b.column[kStarts][s] < 7) [[unlikely]] {
      Emit(spans, list);
      RaiseTooFarLeft(b.first + s, kSessionStart);
    }
    // Its closing record; the start record itself may be it.
    const std::uint64_t closing = closings & (~std::uint64_t{0} << s);
    if (closing == 0) {
      StaysOpen(s);
      break;
    }
    const int c = std::countr_zero(closing);
    at = c + 1;
    if (listed) continue;
    spans_[spans++] = {s, c};
    lastStart = s;
  }
  if (spans == 0) return;
  result_.closedSessions += spans;
  result_.lastClosedStart = b.first + lastStart;
  Emit(spans, list);
  std::memcpy(closedStart_, b.Record(lastStart), kRecordLength);
}

// A session that starts at the block's record `s` and does not close in it.
void SessionScan::StaysOpen(int s) {
  const Block& b = block_;
  if (b.End() > last_) {
    // The log ends inside it: the next run lists it once it has closed.
    openStart_ = b.first + s;
    next_ = b.End();
  } else if (s > 0) {
    // Walked again from its start in the next block, which nearly always holds the whole
    // of it: the few records marked twice cost less than carrying it over.
    next_ = b.first + s;
  } else {
    phase_ = Phase::Seeking;
    long_.start = b.first;
    long_.column = b.column[kStarts][0];
    next_ = b.End();
  }
}

// A block in a session longer than a block: looks for its closing record.
void SessionScan::Seek(UploadList& list) {
  const Block& b = block_;
  const int c = FirstFrom(b.holds[kClosings], 0);
  if (c < 0) {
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
  const size_t stamp = Stamp(b.Record(c), b.column[kClosings][c]).copy(long_.stamp, sizeof long_.stamp);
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
  const int to = closes ? static_cast<int>(long_.closing - b.first) : b.count - 1;
  size_t built = 0;
  char* out = list.Room(static_cast<size_t>(b.count) * upload_line::kLineRoom);
  out = PutLines(b.holds[kUploads] & Between(0, to), long_.parts, out, built, list);
  list.Add(out, built);
  if (!closes) {
    next_ = b.End();
    return;
  }
  phase_ = Phase::Walking;
  Walk(to + 1, list);
}

// The lines of the block's first `spans` sessions, in log order.
void SessionScan::Emit(int spans, UploadList& list) {
  const Block& b = block_;
  // Room for a line a record: a count of the lines would be a call into the
  // compiler's runtime on a CPU without a population count.
  char* out = list.Room(static_cast<size_t>(b.count) * upload_line::kLineRoom);
  size_t built = 0;
  for (const Span* s = spans_; s != spans_ + spans; ++s) {
    // Its uploads' lines, from the start through the closing record; nothing
    // stops a session's lines halfway.
    const std::uint64_t uploads = b.holds[kUploads] & Between(s->start, s->closing);
    if (uploads == 0) continue;
    const SessionParts parts{Stamp(b.Record(s->closing), b.column[kClosings][s->closing]),
                             CallerName(b.Record(s->start), b.column[kStarts][s->start])};
    out = PutLines(uploads, parts, out, built, list);
  }
  list.Add(out, built);
}

// Builds at `out`, where the list stages them, the lines of the block's
// `uploads`, which share `parts`, and at a terminal prints each on the screen as
// well; gives the end of the lines, `built` counting them. A column too far left
// is reported when its line is due, after the lines before it. Inlined, so that
// the parts and the count stay in registers: a store to a line could otherwise
// change them, as far as the compiler knows.
[[gnu::always_inline]] inline char* SessionScan::PutLines(std::uint64_t uploads, const SessionParts& parts,
                                                          char* out, size_t& built, UploadList& list) const {
  const Block& b = block_;
  const char* const names = b.bytes + 5;  // where each record's file name would start
  const SessionParts session = parts;
  // One loop for a terminal and one for standard output, each with a register to spare.
  auto put = [&](auto shown) __attribute__((always_inline)) {
    for (; uploads != 0; uploads &= uploads - 1) {
      const auto j = static_cast<unsigned>(std::countr_zero(uploads));
      const unsigned column = b.column[kUploads][j];
      if (column < 7) [[unlikely]] {
        list.Add(out, built);
        RaiseTooFarLeft(b.first + j, kUpload);
      }
      char* const at = out;
      out = PutUploadLine(out, names + j * kRecordLength, column - 7, session);
      if constexpr (shown) PrintLine(std::string_view(at, static_cast<size_t>(out - at) - 2));
      ++built;
    }
  };
  if (list.Redirected()) put(std::false_type{});
  else put(std::true_type{});
  return out;
}

// Counts the uploads among the block's records `from` to `to` - 1, outside every session.
void SessionScan::CountStrays(int from, int to) {
  const std::uint64_t stray = block_.holds[kUploads] & From(from) & ~From(to);
  if (stray != 0) [[unlikely]]
    result_.strayUploads += std::popcount(stray);
}

// A keyword in columns 1 to 6 leaves a negative length for the text before it.
void SessionScan::RaiseTooFarLeft(std::int64_t record, std::string_view keyword) const {
  RaiseErrorAbout(kIllegalFunctionCall, log_.Path(),
                  "record " + std::to_string(record) + ": \"" + std::string(keyword) +
                      "\" stands in columns 1 to 6, where no text can stand before it");
}

}  // namespace fenlimar
