#include "scan/session_scan.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "runtime/error_report.h"
#include "runtime/signals.h"
#include "scan/callers_log.h"
#include "scan/record_search.h"
#include "scan/upload_list.h"
#include "screen/terminal.h"

namespace fenlimar {
namespace {

constexpr std::string_view kSessionStart = "from";
constexpr std::string_view kClosing = "on at";
constexpr std::string_view kUpload = ">> uploaded <<";

// The order of the keywords in a block's marks. Session starts are marked only
// where a session does not start right after the one before (see NextStart).
enum Mark { kUploadMark, kClosingMark };
constexpr record_search::MarkedKeywords kMarked = {kUpload, kClosing};

// The first record from `from` through `last` that holds the keyword, and where.
struct Hit {
  std::int64_t record = 0;  // 0: none
  int column = 0;
};

// Looks for `keyword` a window's run of records at a time. It serves a session
// with more uploads than can be noted, whose lines nothing interrupts halfway.
Hit FindFrom(std::int64_t from, std::int64_t last, std::string_view keyword) {
  for (std::int64_t r = from; r <= last;) {
    const RecordRun run = ReadRun(r, last);
    for (std::int64_t i = 0; i < run.count; ++i) {
      if (const int column = FindInRecord(run.Record(i), keyword); column > 0) return {r + i, column};
    }
    r += run.count;
  }
  return {};
}

// A block of records from record `first` to `end` - 1 and every keyword's marks.
// The block is walked once: each session that starts, closes or goes on in it
// is settled from its marks, and its records are not read again.
struct MarkedBlock {
  const char* bytes = nullptr;  // record `first`, valid until the log is read again
  std::int64_t first = 0;
  std::int64_t end = 0;
  int count = 0;
  record_search::BlockMarks marks;
  // The block's session starts, marked from record `startsFrom` (64: not marked).
  int startsFrom = record_search::kMarkedRecords;
  std::uint64_t startAny = 0;
  std::uint64_t startStarts[record_search::kMarkedRecords];

  const char* Record(int j) const { return bytes + j * kRecordLength; }
};

// The screen and a redirected standard output are brought up to date when a frame
// is due, looked for before every 16th block: some ten microseconds of scanning
// apart, far finer than a frame.
constexpr int kBlocksPerLook = 16;

void MarkBlock(MarkedBlock& block, std::int64_t r, std::int64_t last, int& sinceLook, UploadList& list,
               Screen& screen) {
  if (++sinceLook == kBlocksPerLook) {
    sinceLook = 0;
    if (FrameIsDue(screen)) {
      list.Publish();
      PresentFrame(screen);
    }
  }
  const RecordRun run = ReadRun(r, last);
  const int count = static_cast<int>(std::min<std::int64_t>(run.count, record_search::kMarkedRecords));
#if defined(FENLIMAR_AVX2_SEARCH)
  if (HaveAvx512()) MarkKeywordsAvx512(run.bytes, count, kMarked, block.marks);
  else if (HaveAvx2()) MarkKeywordsAvx2(run.bytes, count, kMarked, block.marks);
  else MarkKeywords(run.bytes, count, kMarked, block.marks);
#else
  MarkKeywords(run.bytes, count, kMarked, block.marks);
#endif
  block.bytes = run.bytes;
  block.first = r;
  block.end = r + count;
  block.count = count;
  block.startsFrom = record_search::kMarkedRecords;
  block.startAny = 0;
}

// Where "from" may stand in one record (see StartCandidates), in the widest form the CPU runs.
std::uint64_t StartCandidatesOf(const char* record) {
#if defined(FENLIMAR_AVX2_SEARCH)
  if (HaveAvx2()) return record_search::StartCandidatesAvx2(record, kSessionStart);
#endif
  return record_search::StartCandidates(record, kSessionStart);
}

// The block's records `from` (from 0) onwards, as bits.
constexpr std::uint64_t From(int from) { return from >= 64 ? 0 : ~std::uint64_t{0} << from; }

// The block's records `from` through `to` (from <= to < 64), as bits; the shift
// out of a word's top for `to` 63 leaves the difference right.
constexpr std::uint64_t Between(int from, int to) { return (std::uint64_t{2} << to) - (std::uint64_t{1} << from); }
static_assert(Between(0, 63) == ~std::uint64_t{0} && Between(5, 5) == 0x20 && Between(62, 63) == From(62));

// A keyword settled in a block: the record (from 0; -1 when none), its bytes and its column.
struct InBlock {
  int j = -1;
  int column = 0;
  const char* record = nullptr;
};

// The first of the block's `marked` records where `keyword` really stands, with
// the records' candidate `starts`. A mark is nearly always the keyword, so the
// loop rarely goes round.
InBlock FirstIn(const MarkedBlock& block, std::string_view keyword, const std::uint64_t* starts,
                std::uint64_t marked) {
  for (; marked != 0; marked &= marked - 1) {
    const int j = std::countr_zero(marked);
    const char* record = block.Record(j);
    if (const int column = record_search::FirstMatch({record, kRecordLength}, keyword, starts[j]); column > 0)
      return {j, column, record};
  }
  return {};
}

InBlock FirstIn(const MarkedBlock& block, Mark k, std::uint64_t marked) {
  return FirstIn(block, kMarked[k], block.marks.starts[k], marked);
}

// The first session start from the block's record `at`. A session nearly always
// starts right after the closing record of the one before, so that record is
// looked at alone; when it is not a start, the rest of the block is marked for
// starts, once.
InBlock NextStart(MarkedBlock& block, int at) {
  if (at >= block.count) return {};
  if (at < block.startsFrom) {
    const char* record = block.Record(at);
    if (const int column = record_search::FirstMatch({record, kRecordLength}, kSessionStart, StartCandidatesOf(record));
        column > 0)
      return {at, column, record};
    block.startsFrom = at + 1;
    for (int j = at + 1; j < block.count; ++j) {
      const std::uint64_t s = StartCandidatesOf(block.Record(j));
      block.startStarts[j] = s;
      block.startAny |= std::uint64_t{s != 0} << j;
    }
  }
  return FirstIn(block, kSessionStart, block.startStarts, block.startAny & From(at));
}

// How many of the block's `marked` records hold an upload.
std::int64_t CountUploads(const MarkedBlock& block, std::uint64_t marked) {
  std::int64_t n = 0;
  for (; marked != 0; marked &= marked - 1) {
    const int j = std::countr_zero(marked);
    n += record_search::FirstMatch(std::string_view(block.Record(j), kRecordLength), kUpload,
                                   block.marks.starts[kUploadMark][j]) > 0;
  }
  return n;
}

// A keyword in columns 1 to 6 leaves a negative length for the text before it.
[[noreturn]] void RaiseKeywordTooFarLeft(std::int64_t record, std::string_view keyword,
                                         std::source_location where = std::source_location::current()) {
  RaiseErrorAbout(kIllegalFunctionCall, LogPath(),
                  "record " + std::to_string(record) + ": \"" + std::string(keyword) +
                      "\" stands in columns 1 to 6, where no text can stand before it",
                  where);
}

// An upload of a session's earlier block, kept until its closing record gives
// the stamp: its record and column, and the bytes its name starts with, so that
// the log need not be read again for it.
struct NotedUpload {
  std::int64_t record = 0;
  int column = 0;
  char name[kNameRoom];
};

// A session with more uploads in blocks before its closing record's is searched
// again for them.
constexpr int kNotedUploads = 256;
NotedUpload g_noted[kNotedUploads];

// The lines a block owes: the uploads of the sessions that closed in it, emitted
// in log order once the block is walked, in one go for all its sessions.
struct BlockLines {
  // The sessions' parts: 1 + j for the session that starts at the block's record j,
  // 0 for the session that started in an earlier block.
  SessionParts parts[1 + record_search::kMarkedRecords];
  UploadLine due[kNotedUploads];  // the lines of a batch, each naming its session's parts
};
BlockLines g_lines;

// The uploads among the block's `marked` records, noted for the session's closing
// from `noted` on; gives the count noted, or -1 when there are more than can be.
int NoteUploads(const MarkedBlock& block, std::uint64_t marked, int noted) {
  for (; marked != 0; marked &= marked - 1) {
    const int j = std::countr_zero(marked);
    const char* record = block.Record(j);
    const int column = record_search::FirstMatch({record, kRecordLength}, kUpload, block.marks.starts[kUploadMark][j]);
    if (column == 0) continue;
    if (noted == kNotedUploads) return -1;
    NotedUpload& u = g_noted[noted++];
    u.record = block.first + j;
    u.column = column;
    std::memcpy(u.name, record + 5, sizeof u.name);
  }
  return noted;
}

// The lines of the `noted` uploads, with their session's parts; a column too far
// left is reported when the line is due, in log order.
void EmitNoted(int noted, const SessionParts& session, BlockLines& lines, UploadList& list) {
  for (int k = 0; k < noted; ++k) {
    const NotedUpload& u = g_noted[k];
    if (u.column < 7) {
      EmitUploads(list, lines.due, static_cast<size_t>(k));
      RaiseKeywordTooFarLeft(u.record, kUpload);
    }
    lines.due[k] = UploadLine{u.name, static_cast<size_t>(u.column - 7), &session};
  }
  EmitUploads(list, lines.due, static_cast<size_t>(noted));
}

// The lines the block owes, in log order: those of the marked upload records
// `owed` (of closed sessions, listed ones left out), each in the session of the
// last of the block's session `starts` at or before it; built where the list
// stages them, and at a terminal each printed on the screen as well.
void EmitBlockLines(const MarkedBlock& block, BlockLines& lines, std::uint64_t owed, std::uint64_t starts,
                    UploadList& list) {
  // Room for a line a record: a count of the lines would be a call into the
  // compiler's runtime on a CPU without a population count.
  char* out = list.Room(owed == 0 ? 0 : static_cast<size_t>(block.count) * upload_line::kLineRoom);
  const LineEcho echo = list.Echo();
  size_t built = 0;
  for (std::uint64_t u = owed; u != 0; u &= u - 1) {
    const int j = std::countr_zero(u);
    const char* record = block.Record(j);
    const int column = record_search::FirstMatch({record, kRecordLength}, kUpload, block.marks.starts[kUploadMark][j]);
    if (column == 0) continue;
    if (column < 7) [[unlikely]] {
      list.Add(out, built);
      RaiseKeywordTooFarLeft(block.first + j, kUpload);
    }
    // The session is the last to start at or before the upload; 0: one of earlier blocks.
    const SessionParts& session = lines.parts[std::bit_width(starts & (~std::uint64_t{0} >> (63 - j)))];
    char* const at = out;
    out = PutUploadLine(out, record + 5, static_cast<size_t>(column - 7), session);
    if (echo) echo(std::string_view(at, static_cast<size_t>(out - at) - 2));
    ++built;
  }
  list.Add(out, built);
}

// A line copies a caller name from its record in one piece: it stays within the
// record's room in the log's window.
static_assert(5 + kCallerRoom <= kRecordLength + kRecordRoom);

// The caller name before "from" at `column` (7 or more) of a start record.
std::string_view CallerName(const char* record, int column) { return {record + 5, static_cast<size_t>(column - 7)}; }

// The stamp after "on at" at `column` of a closing record: 18 bytes, or what the
// record's end leaves of them.
std::string_view Stamp(const char* record, int column) {
  const int from = column + 5;
  return {record + std::min(from, kRecordLength), static_cast<size_t>(std::clamp(kRecordLength - from, 0, 18))};
}

}  // namespace

ScanResult ScanSessions(std::int64_t resumeRecord, std::int64_t recordCount, bool skipResumeSession,
                        UploadList& list, Screen& screen) {
  ScanResult result;
  BlockLines& lines = g_lines;
  // The session the scan is in.
  bool open = false;
  bool listed = false;  // the marker names it: its lines are in the list already
  std::int64_t start = 0;
  int parts = 0;  // its parts in `lines`
  int noted = 0;  // its uploads in earlier blocks; -1: more than were noted
  // The last closed session's start is copied for the marker once its block is
  // walked; a session that goes on into the next block has its start copied then.
  char closedStart[kRecordLength];
  char openStart[kRecordLength + kCallerRoom];  // room for the caller name's piece
  char closingCopy[kRecordLength];
  const char* startRecord = nullptr;  // the open session's start: in the block, or openStart
  const char* toCopy = nullptr;       // the start of the block's last closed session

  MarkedBlock block;
  int sinceLook = kBlocksPerLook - 1;  // the first block looks at the clock
  for (std::int64_t r = resumeRecord; r <= recordCount;) {
    CheckInterrupt();
    MarkBlock(block, r, recordCount, sinceLook, list, screen);
    r = block.end;
    const std::uint64_t* any = block.marks.any;
    std::uint64_t owed = 0;  // the block's lines, see EmitBlockLines
    std::uint64_t starts = 0;
    int at = 0;  // the block's first record not yet walked
    for (;;) {
      if (!open) {
        // The next session start; the uploads before it belong to no session.
        const InBlock s = NextStart(block, at);
        if (s.j != at) [[unlikely]] {
          const int stop = s.j < 0 ? block.count : s.j;
          if (const std::uint64_t stray = any[kUploadMark] & (From(at) ^ From(stop)); stray != 0)
            result.strayUploads += CountUploads(block, stray);
          if (s.j < 0) break;
        }
        open = true;
        start = block.first + s.j;
        // Only the first session found can be the one the marker names.
        listed = skipResumeSession && start == resumeRecord;
        skipResumeSession = false;
        noted = 0;
        if (!listed && s.column < 7) [[unlikely]] {
          EmitBlockLines(block, lines, owed, starts, list);
          RaiseKeywordTooFarLeft(start, kSessionStart);
        }
        starts |= std::uint64_t{1} << s.j;
        parts = 1 + s.j;
        lines.parts[parts].callerName = listed ? std::string_view{} : CallerName(s.record, s.column);
        startRecord = s.record;
        at = s.j;
      }

      // Its closing record; the start record itself may be it.
      const InBlock c = FirstIn(block, kClosingMark, any[kClosingMark] & From(at));
      if (c.j < 0) {
        if (listed || noted < 0) break;  // nothing to note
        // A session that started after the block's first record is walked again
        // from its start in the next block, which then nearly always holds the
        // whole of it: the few records marked twice cost less than noting its
        // uploads. One that started at the block's first record is longer than a
        // block and has them noted, as has one the log ends in.
        if (parts > 1 && block.end <= recordCount) {
          open = false;
          r = start;
          break;
        }
        noted = NoteUploads(block, any[kUploadMark] & From(at), noted);
        break;
      }
      open = false;
      const int from = at;
      at = c.j + 1;
      if (listed) continue;

      // Every upload from the start through the closing record, in log order.
      // Nothing stops a session's lines halfway.
      result.lastClosedStart = start;
      ++result.closedSessions;
      toCopy = startRecord;
      const std::uint64_t uploads = any[kUploadMark] & Between(from, c.j);
      SessionParts& session = lines.parts[parts];
      session.stamp = Stamp(c.record, c.column);
      if (noted >= 0) [[likely]] {
        // A session of earlier blocks is the block's first to close: nothing is owed before it.
        if (noted > 0) EmitNoted(noted, session, lines, list);
        owed |= uploads;
        continue;
      }
      // The search reads the log again: the stamp is taken from a copy, and the
      // scan goes on with a block marked afresh after the closing record.
      EmitBlockLines(block, lines, owed, starts, list);
      owed = 0;
      std::memcpy(closingCopy, c.record, kRecordLength);
      session.stamp = Stamp(closingCopy, c.column);
      const std::int64_t closing = block.first + c.j;
      for (Hit upload = FindFrom(start, closing, kUpload); upload.record != 0;
           upload = FindFrom(upload.record + 1, closing, kUpload)) {
        const std::string_view record = ReadRecord(upload.record);
        if (upload.column < 7) RaiseKeywordTooFarLeft(upload.record, kUpload);
        const UploadLine line{record.data() + 5, static_cast<size_t>(upload.column - 7), &session};
        EmitUploads(list, &line, 1);
      }
      r = closing + 1;
      break;
    }
    EmitBlockLines(block, lines, owed, starts, list);
    if (toCopy != nullptr) {
      std::memcpy(closedStart, toCopy, kRecordLength);
      toCopy = nullptr;
    }
    // A session still open goes on in the next block, its parts first, its
    // start record copied (the window may move).
    if (open && parts != 0) {
      std::memcpy(openStart, block.Record(parts - 1), kRecordLength);
      startRecord = openStart;
      lines.parts[0].callerName = {openStart + 5, lines.parts[parts].callerName.size()};
      parts = 0;
    }
  }
  result.end = open ? ScanEnd::SessionNotClosed : ScanEnd::NoFurtherSession;
  if (open) result.openStart = start;
  if (result.lastClosedStart != 0) result.lastClosedStartRecord.assign(closedStart, kRecordLength);
  return result;
}

}  // namespace fenlimar
