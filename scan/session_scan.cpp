#include "scan/session_scan.h"

#include "runtime/signals.h"
#include "scan/callers_log.h"
#include "scan/record_search.h"
#include "scan/upload_list.h"

namespace fenlimar {
namespace {

constexpr std::string_view kSessionStart = "from";
constexpr std::string_view kClosing = "on at";
constexpr std::string_view kUpload = ">> uploaded <<";

// A signal is acted on before each session and, inside a long stretch of
// records, every so many records: often enough to end at once, rarely enough
// to cost nothing per record.
constexpr std::int64_t kInterruptStride = 4096;

bool InterruptCheckDue(std::int64_t r) { return r % kInterruptStride == 0; }

}  // namespace

ScanEnd ScanSessions(std::int64_t resumeRecord, std::int64_t recordCount, Text& lastSessionStart) {
  // The texts kept across records live in storage reserved once: cuts of a
  // record never pass its 64 bytes, so the scan allocates nothing per record.
  Text callerName;
  Text stamp;
  callerName.reserve(kRecordLength);
  stamp.reserve(kRecordLength);
  lastSessionStart.reserve(kRecordLength);

  std::int64_t nextStart = resumeRecord;
  for (;;) {
    // 1. The next session start.
    std::int64_t first = 0;
    for (std::int64_t r = nextStart; r <= recordCount; ++r) {
      if (r == nextStart || InterruptCheckDue(r)) CheckInterrupt();
      const std::string_view record = ReadRecord(r);
      const int p = FindInRecord(record, kSessionStart);
      if (p > 0) {
        callerName.assign(SubstringView(record, 6, p - 7));
        lastSessionStart.assign(record);
        first = r;
        break;
      }
    }
    if (first == 0) return ScanEnd::NoFurtherSession;

    // 2. Its closing record; the start record itself may be it.
    std::int64_t closing = 0;
    for (std::int64_t r = first; r <= recordCount; ++r) {
      if (InterruptCheckDue(r)) CheckInterrupt();
      const std::string_view record = ReadRecord(r);
      const int q = FindInRecord(record, kClosing);
      if (q > 0) {
        stamp.assign(SubstringView(record, q + 6, 18));
        closing = r;
        break;
      }
    }
    if (closing == 0) return ScanEnd::SessionNotClosed;

    // 3. Every upload from the start through the closing record, in log order.
    for (std::int64_t r = first; r <= closing; ++r) {
      const std::string_view record = ReadRecord(r);
      const int u = FindInRecord(record, kUpload);
      if (u > 0) EmitUpload(SubstringView(record, 6, u - 7), stamp, callerName);
    }
    nextStart = closing + 1;
  }
}

}  // namespace fenlimar
