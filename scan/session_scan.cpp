#include "scan/session_scan.h"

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

// The uploads of one session as step 2 meets them; a session with more is
// searched again for them.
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

// Step 2 over one run of records from record `r`: notes the uploads and stops
// at the closing record. Gives the run's index of the closing record, or
// run.count when the run holds none. `find` is FindInRecord or its AVX2 form.
template <int (*find)(std::string_view, std::string_view)>
[[gnu::always_inline]] inline std::int64_t CloseInRun(const RecordRun& run, std::int64_t r, int& noted, bool& tooMany,
                                                      int& closingColumn) {
  for (std::int64_t i = 0; i < run.count; ++i) {
    const std::string_view record = run.Record(i);
    if (const int u = find(record, kUpload); u > 0) {
      if (noted < kNotedUploads) g_noted[noted++] = Hit{r + i, u};
      else tooMany = true;
    }
    if (const int q = find(record, kClosing); q > 0) {
      closingColumn = q;
      return i;
    }
  }
  return run.count;
}

// Step 1: the first record from `from` through `last` that holds "from". The
// upload records passed over on the way belong to no session; they are counted
// in `stray` for the operator. A signal is acted on before each run of records,
// and a stop or a resize is served there.
Hit FindSessionStart(std::int64_t from, std::int64_t last, std::int64_t& stray) {
  for (std::int64_t r = from; r <= last;) {
    CheckInterrupt();
    PresentIfDue();
    const RecordRun run = ReadRun(r, last);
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

// Step 3 for one upload record.
void EmitNoted(const Hit& upload, std::string_view stamp, std::string_view callerName) {
  if (upload.column < 7) RaiseKeywordTooFarLeft(upload.record, kUpload);
  EmitUpload(SubstringView(ReadRecord(upload.record), 6, upload.column - 7), stamp, callerName);
}

std::int64_t CloseInRunPlain(const RecordRun& run, std::int64_t r, int& noted, bool& tooMany, int& closingColumn) {
  return CloseInRun<FindInRecord>(run, r, noted, tooMany, closingColumn);
}

#if defined(FENLIMAR_AVX2_SEARCH)
// Every record of a session is tested for two keywords: on a CPU with AVX2 a
// record is two 32-byte steps per keyword instead of four 16-byte ones.
__attribute__((target("avx2"))) std::int64_t CloseInRunAvx2(const RecordRun& run, std::int64_t r, int& noted,
                                                            bool& tooMany, int& closingColumn) {
  return CloseInRun<FindInRecordAvx2>(run, r, noted, tooMany, closingColumn);
}
#endif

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

  std::int64_t nextStart = resumeRecord;
  for (;;) {
    // 1. The next session start.
    const Hit start = FindSessionStart(nextStart, recordCount, result.strayUploads);
    if (start.record == 0) return finish(ScanEnd::NoFurtherSession);
    std::memcpy(startCopy, ReadRecord(start.record).data(), kRecordLength);
    // The session the marker names was listed by the run that saved it.
    const bool listed = skipResumeSession && start.record == resumeRecord;
    if (!listed && start.column < 7) RaiseKeywordTooFarLeft(start.record, kSessionStart);
    const std::string_view callerName =
        listed ? std::string_view{} : SubstringView(std::string_view(startCopy, kRecordLength), 6, start.column - 7);

    // 2. Its closing record; the start record itself may be it. The records
    //    read on the way are the ones step 3 reads, so their uploads are noted
    //    here and each record is searched once.
    Hit closing;
    int noted = 0;
    bool tooMany = false;
    for (std::int64_t r = start.record; r <= recordCount && closing.record == 0;) {
      CheckInterrupt();
      PresentIfDue();
      const RecordRun run = ReadRun(r, recordCount);
      int column = 0;
#if defined(FENLIMAR_AVX2_SEARCH)
      const std::int64_t at = HaveAvx2() ? CloseInRunAvx2(run, r, noted, tooMany, column)
                                         : CloseInRunPlain(run, r, noted, tooMany, column);
#else
      const std::int64_t at = CloseInRunPlain(run, r, noted, tooMany, column);
#endif
      if (at < run.count) closing = Hit{r + at, column};
      r += run.count;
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
