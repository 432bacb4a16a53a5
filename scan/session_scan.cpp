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

// The first record from `from` through `last` that holds the keyword, and where.
struct Hit {
  std::int64_t record = 0;  // 0: none
  int column = 0;
};

// The uploads of one session's blocks before the last, as step 2 leaves them
// behind; a session with more is searched again for them.
constexpr int kNotedUploads = 256;
Hit g_noted[kNotedUploads];

// Looks for `keyword` a window's run of records at a time. It serves step 3,
// which nothing interrupts halfway through a session's lines.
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

// The in-session keywords' marks of a block of records from record `first`
// to `end` - 1. Sessions are mostly shorter than a block, so the block marked
// for one session serves the next ones too.
struct MarkedBlock {
  std::int64_t first = 0;
  std::int64_t end = 0;
  record_search::PairMarks marks;  // keyword 0: kUpload, 1: kClosing
};

// Before each block the screen is brought up to date when a frame is due: the
// clock is read once per block rather than once per line.
void MarkBlock(MarkedBlock& block, std::int64_t r, std::int64_t last) {
  PresentIfDue();
  const RecordRun run = ReadRun(r, last);
  const int count = static_cast<int>(std::min<std::int64_t>(run.count, record_search::kMarkedRecords));
#if defined(FENLIMAR_AVX2_SEARCH)
  if (HaveAvx512()) MarkPairAvx512(run.bytes, count, kUpload, kClosing, block.marks);
  else if (HaveAvx2()) MarkPairAvx2(run.bytes, count, kUpload, kClosing, block.marks);
  else MarkPair(run.bytes, count, kUpload, kClosing, block.marks);
#else
  MarkPair(run.bytes, count, kUpload, kClosing, block.marks);
#endif
  block.first = r;
  block.end = r + count;
}

// Where the marked candidate of keyword `k` in the block's record `j` (from 0) is
// really the keyword: its column, or 0.
int SettleMark(const MarkedBlock& block, int k, int j) {
  return record_search::FirstMatch(ReadRecord(block.first + j), k == 0 ? kUpload : kClosing,
                                   block.marks.starts[k][j]);
}

// Step 2 over the block's records from record `r`: stops at the closing record.
// Gives the closing record's hit, or none when the block holds it not, and in
// `uploads` the records from `r` through the closing record (or the block's
// last) marked as maybe holding an upload.
Hit CloseInBlock(const MarkedBlock& block, std::int64_t r, std::uint64_t& uploads) {
  const int from = static_cast<int>(r - block.first);
  Hit closing;
  int at = record_search::kMarkedRecords - 1;  // the last record whose uploads count
  for (std::uint64_t c = block.marks.any[1] >> from << from; c != 0; c &= c - 1) {
    const int j = std::countr_zero(c);
    if (const int q = SettleMark(block, 1, j); q > 0) {
      closing = Hit{block.first + j, q};
      at = j;
      break;
    }
  }
  const std::uint64_t upTo = at == 63 ? ~std::uint64_t{0} : (std::uint64_t{2} << at) - 1;
  uploads = (block.marks.any[0] >> from << from) & upTo;
  return closing;
}

// Notes the uploads among the block's marked records `uploads` for step 3,
// before the block is marked over.
void NoteUploads(const MarkedBlock& block, std::uint64_t uploads, int& noted, bool& tooMany) {
  for (; uploads != 0; uploads &= uploads - 1) {
    const int j = std::countr_zero(uploads);
    if (const int column = SettleMark(block, 0, j); column > 0) {
      if (noted < kNotedUploads) g_noted[noted++] = Hit{block.first + j, column};
      else tooMany = true;
    }
  }
}

// Step 1: the first record from `from` through `last` that holds "from". The
// upload records passed over on the way belong to no session; they are counted
// in `stray` for the operator. A signal is acted on before each run of records,
// and a stop or a resize is served there. The records before `lookedAt` (the end
// of the block step 2 marked last, at most a block on) go first as a run of their
// own without the look at the clock: the block's marking took it a moment ago, and
// a look per session took a few percent of a long run.
Hit FindSessionStart(std::int64_t from, std::int64_t last, std::int64_t lookedAt, std::int64_t& stray) {
  for (std::int64_t r = from; r <= last;) {
    CheckInterrupt();
    const bool looked = r < lookedAt;
    if (!looked) PresentIfDue();
    const RecordRun run = ReadRun(r, looked ? std::min(last, lookedAt - 1) : last);
    for (std::int64_t i = 0; i < run.count; ++i) {
      const std::string_view record = run.Record(i);
      if (const int column = FindInRecord(record, kSessionStart); column > 0) return {r + i, column};
      if (FindInRecord(record, kUpload) > 0) ++stray;
    }
    r += run.count;
  }
  return {};
}

// A keyword in columns 1 to 6 leaves a negative length for the text before it.
[[noreturn]] void RaiseKeywordTooFarLeft(std::int64_t record, std::string_view keyword,
                                         std::source_location where = std::source_location::current()) {
  RaiseErrorAbout(kIllegalFunctionCall, LogPath(),
                  "record " + std::to_string(record) + ": \"" + std::string(keyword) +
                      "\" stands in columns 1 to 6, where no text can stand before it",
                  where);
}

// Step 3 for the upload record `n`, read as `record`, its keyword at `column`.
void EmitAt(std::int64_t n, std::string_view record, int column, std::string_view stamp,
            std::string_view callerName) {
  if (column < 7) RaiseKeywordTooFarLeft(n, kUpload);
  EmitUpload(SubstringView(record, 6, column - 7), stamp, callerName);
}

void EmitNoted(const Hit& upload, std::string_view stamp, std::string_view callerName) {
  EmitAt(upload.record, ReadRecord(upload.record), upload.column, stamp, callerName);
}

// Step 3 for the marked records `uploads` of the block that holds the closing
// record: settled as they are emitted, so that a session within one block (most
// are) goes through its uploads once.
void EmitMarked(const MarkedBlock& block, std::uint64_t uploads, std::string_view stamp,
                std::string_view callerName) {
  for (; uploads != 0; uploads &= uploads - 1) {
    const int j = std::countr_zero(uploads);
    const std::string_view record = ReadRecord(block.first + j);
    if (const int column = record_search::FirstMatch(record, kUpload, block.marks.starts[0][j]); column > 0)
      EmitAt(block.first + j, record, column, stamp, callerName);
  }
}

}  // namespace

ScanResult ScanSessions(std::int64_t resumeRecord, std::int64_t recordCount, bool skipResumeSession) {
  // The start and closing records are kept as plain copies of their 64 bytes
  // (a fixed-size copy costs a few moves; a string assignment per session cost
  // more than the keyword tests of its records). The caller name and stamp are
  // cuts of these copies, and the last closed session's start is taken once,
  // when the scan ends.
  char startCopy[kRecordLength];
  char closingCopy[kRecordLength];
  char closedStartCopy[kRecordLength];
  ScanResult result;
  const auto finish = [&](ScanEnd end) {
    result.end = end;
    if (result.lastClosedStart != 0) result.lastClosedStartRecord.assign(closedStartCopy, kRecordLength);
    return result;
  };

  MarkedBlock block;
  std::int64_t nextStart = resumeRecord;
  for (;;) {
    // 1. The next session start.
    const Hit start = FindSessionStart(nextStart, recordCount, block.end, result.strayUploads);
    if (start.record == 0) return finish(ScanEnd::NoFurtherSession);
    std::memcpy(startCopy, ReadRecord(start.record).data(), kRecordLength);
    // The session the marker names was listed by the run that saved it.
    const bool listed = skipResumeSession && start.record == resumeRecord;
    if (!listed && start.column < 7) RaiseKeywordTooFarLeft(start.record, kSessionStart);
    const std::string_view callerName =
        listed ? std::string_view{} : SubstringView(std::string_view(startCopy, kRecordLength), 6, start.column - 7);

    // 2. Its closing record; the start record itself may be it. The records
    //    read on the way are the ones step 3 reads, so the uploads of a block
    //    left behind are noted, those of the closing record's block stay
    //    marked, and each record is searched once.
    Hit closing;
    int noted = 0;
    bool tooMany = false;
    std::uint64_t uploads = 0;  // of the block marked last
    for (std::int64_t r = start.record; r <= recordCount && closing.record == 0; r = block.end) {
      if (r < block.first || r >= block.end) {
        NoteUploads(block, uploads, noted, tooMany);
        CheckInterrupt();
        MarkBlock(block, r, recordCount);
      }
      closing = CloseInBlock(block, r, uploads);
    }
    if (closing.record == 0) return finish(ScanEnd::SessionNotClosed);
    nextStart = closing.record + 1;
    if (listed) continue;
    std::memcpy(closingCopy, ReadRecord(closing.record).data(), kRecordLength);
    const std::string_view stamp =
        SubstringView(std::string_view(closingCopy, kRecordLength), closing.column + 6, 18);

    // 3. Every upload from the start through the closing record, in log order.
    //    Nothing stops a session's lines halfway.
    if (!tooMany) {
      for (int k = 0; k < noted; ++k) EmitNoted(g_noted[k], stamp, callerName);
      EmitMarked(block, uploads, stamp, callerName);
    } else {
      for (Hit upload = FindFrom(start.record, closing.record, kUpload); upload.record != 0;
           upload = FindFrom(upload.record + 1, closing.record, kUpload)) {
        EmitNoted(upload, stamp, callerName);
      }
    }
    std::memcpy(closedStartCopy, startCopy, kRecordLength);
    result.lastClosedStart = start.record;
  }
}

}  // namespace fenlimar
