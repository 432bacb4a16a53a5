#include "scan/session_scan.h"

#include "runtime/signals.h"
#include "scan/callers_log.h"
#include "scan/upload_list.h"

namespace fenlimar {
namespace {

constexpr std::string_view kSessionStart = "from";
constexpr std::string_view kClosing = "on at";
constexpr std::string_view kUpload = ">> uploaded <<";

}  // namespace

ScanEnd ScanSessions(std::int64_t resumeRecord, std::int64_t recordCount, Text& lastSessionStart) {
  std::int64_t nextStart = resumeRecord;
  for (;;) {
    // 1. The next session start.
    std::int64_t first = 0;
    Text callerName;
    for (std::int64_t r = nextStart; r <= recordCount; ++r) {
      CheckInterrupt();
      const std::string_view record = ReadRecord(r);
      const int p = FindText(record, kSessionStart);
      if (p > 0) {
        callerName = Substring(record, 6, p - 7);
        lastSessionStart.assign(record);
        first = r;
        break;
      }
    }
    if (first == 0) return ScanEnd::NoFurtherSession;

    // 2. Its closing record; the start record itself may be it.
    std::int64_t closing = 0;
    Text stamp;
    for (std::int64_t r = first; r <= recordCount; ++r) {
      CheckInterrupt();
      const std::string_view record = ReadRecord(r);
      const int q = FindText(record, kClosing);
      if (q > 0) {
        stamp = Substring(record, q + 6, 18);
        closing = r;
        break;
      }
    }
    if (closing == 0) return ScanEnd::SessionNotClosed;

    // 3. Every upload from the start through the closing record, in log order.
    for (std::int64_t r = first; r <= closing; ++r) {
      const std::string_view record = ReadRecord(r);
      const int u = FindText(record, kUpload);
      if (u > 0) {
        const Text fileName = Substring(record, 6, u - 7);
        EmitUpload(fileName, stamp, callerName);
      }
    }
    nextStart = closing + 1;
  }
}

}  // namespace fenlimar
