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

// The order of the keywords in a block's marks.
enum Mark { kUploadMark, kClosingMark, kStartMark };
constexpr record_search::MarkedKeywords kMarked = {kUpload, kClosing, kSessionStart};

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

  const char* Record(int j) const { return bytes + j * kRecordLength; }
};

// The screen is brought up to date when a frame is due before every fourth
// block: a look at the clock per block was a few percent of a long run.
constexpr int kBlocksPerLook = 4;

void MarkBlock(MarkedBlock& block, std::int64_t r, std::int64_t last, int& sinceLook) {
  if (++sinceLook == kBlocksPerLook) {
    sinceLook = 0;
    PresentIfDue();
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
}

// The block's records `from` (from 0) onwards, as bits.
constexpr std::uint64_t From(int from) { return from >= 64 ? 0 : ~std::uint64_t{0} << from; }

// The block's records before `to`, as bits.
constexpr std::uint64_t Before(int to) { return to >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << to) - 1; }

// A keyword settled in a block: the record (from 0; -1 when none) and its column.
struct InBlock {
  int j = -1;
  int column = 0;
};

// The first of the block's `marked` records where keyword `k` really stands.
// A mark is nearly always the keyword, so the loop rarely goes round.
InBlock FirstIn(const MarkedBlock& block, Mark k, std::uint64_t marked) {
  for (; marked != 0; marked &= marked - 1) {
    const int j = std::countr_zero(marked);
    const std::string_view record(block.Record(j), kRecordLength);
    if (const int column = record_search::FirstMatch(record, kMarked[k], block.marks.starts[k][j]); column > 0)
      return {j, column};
  }
  return {};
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

// The file name before an upload keyword at `column`.
std::string_view FileName(std::int64_t n, std::string_view record, int column) {
  if (column < 7) RaiseKeywordTooFarLeft(n, kUpload);
  return SubstringView(record, 6, column - 7);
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

// The session the scan is in.
struct OpenSession {
  bool open = false;
  bool listed = false;  // the marker names it: its lines are in the list already
  std::int64_t start = 0;
  int tail = 0;  // its line tail in the block's BlockLines
  int noted = 0;
  bool tooMany = false;
  NotedUpload uploads[kNotedUploads];
};

// Notes the uploads among the block's `marked` records for the session's closing.
void NoteUploads(OpenSession& s, const MarkedBlock& block, std::uint64_t marked) {
  for (; marked != 0; marked &= marked - 1) {
    const int j = std::countr_zero(marked);
    const std::string_view record(block.Record(j), kRecordLength);
    const int column = record_search::FirstMatch(record, kUpload, block.marks.starts[kUploadMark][j]);
    if (column == 0) continue;
    if (s.noted == kNotedUploads) {
      s.tooMany = true;
      return;
    }
    NotedUpload& u = s.uploads[s.noted++];
    u.record = block.first + j;
    u.column = column;
    std::memcpy(u.name, record.data() + 5, sizeof u.name);
  }
}

// Emits a noted upload's line; a column too far left is reported when the line
// is due, in log order.
void EmitNoted(const NotedUpload& u, const LineTail& tail) {
  if (u.column < 7) RaiseKeywordTooFarLeft(u.record, kUpload);
  EmitUpload(std::string_view(u.name, std::min<size_t>(static_cast<size_t>(u.column - 7), kNameRoom)), tail);
}

// The lines a block owes: the uploads of the sessions that closed in it, emitted
// in log order once the block is walked, in one loop for all its sessions.
struct BlockLines {
  std::uint64_t uploads = 0;  // the marked upload records of closed sessions (listed ones left out)
  std::uint64_t starts = 0;   // the block's session starts: an upload's session is the last at or before it
  // Line tails: 1 + j for the session that starts at the block's record j, 0 for
  // the session that started in an earlier block.
  LineTail tails[1 + record_search::kMarkedRecords];
};

// The tail of the upload at the block's record `j`.
const LineTail& TailOf(const BlockLines& lines, int j) {
  return lines.tails[std::bit_width(lines.starts & Before(j + 1))];
}

void EmitBlockLines(const MarkedBlock& block, BlockLines& lines) {
  for (std::uint64_t u = lines.uploads; u != 0; u &= u - 1) {
    const int j = std::countr_zero(u);
    const std::string_view record(block.Record(j), kRecordLength);
    const int column = record_search::FirstMatch(record, kUpload, block.marks.starts[kUploadMark][j]);
    if (column > 0) EmitUpload(FileName(block.first + j, record, column), TailOf(lines, j));
  }
  lines.uploads = 0;
}

// A session still open at the block's end: its tail goes first in the next block's.
void CarryTail(BlockLines& lines, OpenSession& s) {
  if (s.open && s.tail != 0) {
    lines.tails[0] = lines.tails[s.tail];
    s.tail = 0;
  }
  lines.starts = 0;
}

OpenSession g_session;
BlockLines g_lines;

}  // namespace

ScanResult ScanSessions(std::int64_t resumeRecord, std::int64_t recordCount, bool skipResumeSession) {
  // The start records are kept as copies for the marker: the open session's and
  // the last closed session's, taken in turns so that closing a session copies nothing.
  char startCopies[2][kRecordLength];
  int current = 0;  // the copy the next session start goes to
  ScanResult result;
  OpenSession& s = g_session;
  s = OpenSession{};
  BlockLines& lines = g_lines;
  lines.uploads = lines.starts = 0;

  MarkedBlock block;
  int sinceLook = kBlocksPerLook - 1;  // the first block looks at the clock
  for (std::int64_t r = resumeRecord; r <= recordCount;) {
    CheckInterrupt();
    MarkBlock(block, r, recordCount, sinceLook);
    r = block.end;
    const std::uint64_t* any = block.marks.any;
    int at = 0;  // the block's first record not yet walked
    for (;;) {
      if (!s.open) {
        // The next session start; the uploads before it belong to no session.
        const InBlock start = FirstIn(block, kStartMark, any[kStartMark] & From(at));
        const int stop = start.j < 0 ? block.count : start.j;
        if (const std::uint64_t stray = any[kUploadMark] & From(at) & Before(stop); stray != 0) [[unlikely]]
          result.strayUploads += CountUploads(block, stray);
        if (start.j < 0) break;
        s.open = true;
        s.start = block.first + start.j;
        s.listed = skipResumeSession && s.start == resumeRecord;
        s.noted = 0;
        s.tooMany = false;
        const std::string_view record(block.Record(start.j), kRecordLength);
        if (!s.listed && start.column < 7) [[unlikely]] {
          EmitBlockLines(block, lines);
          RaiseKeywordTooFarLeft(s.start, kSessionStart);
        }
        std::memcpy(startCopies[current], record.data(), kRecordLength);
        lines.starts |= std::uint64_t{1} << start.j;
        s.tail = 1 + start.j;
        if (!s.listed) SetTailName(lines.tails[s.tail], SubstringView(record, 6, start.column - 7));
        at = start.j;
      }

      // Its closing record; the start record itself may be it.
      const InBlock closing = FirstIn(block, kClosingMark, any[kClosingMark] & From(at));
      if (closing.j < 0) {
        if (!s.listed && !s.tooMany) NoteUploads(s, block, any[kUploadMark] & From(at));
        break;
      }
      s.open = false;
      const int from = at;
      at = closing.j + 1;
      if (s.listed) continue;

      // Every upload from the start through the closing record, in log order.
      // Nothing stops a session's lines halfway.
      LineTail& tail = lines.tails[s.tail];
      SetTailStamp(tail, SubstringView(std::string_view(block.Record(closing.j), kRecordLength), closing.column + 6, 18));
      result.lastClosedStart = s.start;
      current ^= 1;
      if (!s.tooMany) [[likely]] {
        // A session of earlier blocks is the block's first to close: nothing is owed before it.
        for (int k = 0; k < s.noted; ++k) EmitNoted(s.uploads[k], tail);
        lines.uploads |= any[kUploadMark] & From(from) & Before(at);
        continue;
      }
      // The search reads the log again: the scan goes on with a block marked
      // afresh after the closing record.
      EmitBlockLines(block, lines);
      const std::int64_t closingRecord = block.first + closing.j;
      for (Hit upload = FindFrom(s.start, closingRecord, kUpload); upload.record != 0;
           upload = FindFrom(upload.record + 1, closingRecord, kUpload)) {
        EmitUpload(FileName(upload.record, ReadRecord(upload.record), upload.column), tail);
      }
      r = closingRecord + 1;
      break;
    }
    EmitBlockLines(block, lines);
    CarryTail(lines, s);
  }
  result.end = s.open ? ScanEnd::SessionNotClosed : ScanEnd::NoFurtherSession;
  if (result.lastClosedStart != 0) result.lastClosedStartRecord.assign(startCopies[current ^ 1], kRecordLength);
  return result;
}

}  // namespace fenlimar
