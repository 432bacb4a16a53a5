#include "scan/session_scan.h"

#include <cstring>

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

enum class Interrupts { Checked, Ignored };

// The uploads of one session as step 2 meets them; a session with more is
// searched again for them.
constexpr int kNotedUploads = 256;
Hit g_noted[kNotedUploads];

// Looks for `keyword` a window's run of records at a time. With Checked, a
// signal is acted on before the first record and before each run: at once
// for a person waiting, at no cost per record. A stretch without uploads
// still serves a stop or a resize there.
Hit FindFrom(std::int64_t from, std::int64_t last, std::string_view keyword, Interrupts interrupts) {
  for (std::int64_t r = from; r <= last;) {
    if (interrupts == Interrupts::Checked) {
      CheckInterrupt();
      PresentIfDue();
    }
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

ScanEnd ScanSessions(std::int64_t resumeRecord, std::int64_t recordCount, Text& lastSessionStart) {
  // The start and closing records are kept as plain copies of their 64 bytes
  // (a fixed-size copy costs a few moves; a string assignment per session cost
  // more than the keyword tests of its records). The caller name and stamp are
  // cuts of these copies, and the start record becomes `lastSessionStart` once,
  // when the scan ends.
  char startCopy[kRecordLength];
  char closingCopy[kRecordLength];
  bool sawStart = false;
  const auto finish = [&](ScanEnd end) {
    if (sawStart) lastSessionStart.assign(startCopy, kRecordLength);
    return end;
  };

  std::int64_t nextStart = resumeRecord;
  for (;;) {
    // 1. The next session start.
    const Hit start = FindFrom(nextStart, recordCount, kSessionStart, Interrupts::Checked);
    if (start.record == 0) return finish(ScanEnd::NoFurtherSession);
    std::memcpy(startCopy, ReadRecord(start.record).data(), kRecordLength);
    sawStart = true;
    const std::string_view callerName =
        SubstringView(std::string_view(startCopy, kRecordLength), 6, start.column - 7);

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
    std::memcpy(closingCopy, ReadRecord(closing.record).data(), kRecordLength);
    const std::string_view stamp =
        SubstringView(std::string_view(closingCopy, kRecordLength), closing.column + 6, 18);

    // 3. Every upload from the start through the closing record, in log order.
    //    Nothing stops a session's lines halfway.
    if (!tooMany) {
      for (int k = 0; k < noted; ++k)
        EmitUpload(SubstringView(ReadRecord(g_noted[k].record), 6, g_noted[k].column - 7), stamp, callerName);
    } else {
      for (Hit upload = FindFrom(start.record, closing.record, kUpload, Interrupts::Ignored); upload.record != 0;
           upload = FindFrom(upload.record + 1, closing.record, kUpload, Interrupts::Ignored)) {
        EmitUpload(SubstringView(ReadRecord(upload.record), 6, upload.column - 7), stamp, callerName);
      }
    }
    nextStart = closing.record + 1;
  }
}

}  // namespace fenlimar
