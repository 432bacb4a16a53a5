/*
 * Finds where to resume in a log of fixed-length records, then walks it from such a record and
 * builds one text line for each upload inside a closed session. Records are numbered from 1 in
 * both steps, and the record the first returns can serve as the second's `resume`. The walk
 * repeats one cycle: find a session start, find its closing record, then go over the records
 * between them, both ends included.
 */
#include "scan/plain_scan.h"

#include "runtime/text.h"
#include "scan/callers_log.h"

namespace fenlimar {
namespace {

// Where `keyword` first stands in `record`, counted from 1; 0 when it does not.
int ColumnOf(std::string_view record, std::string_view keyword) {
  const size_t at = record.find(keyword);
  return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

// The division drops a partial record at the log's end: with 64-byte records, 130 bytes count as
// 2.
std::int64_t WholeRecords(std::string_view log) { return static_cast<std::int64_t>(log.size() / kRecordLength); }

// `r` must lie between 1 and WholeRecords: at 0 the unsigned offset wraps and substr throws.
std::string_view RecordOf(std::string_view log, std::int64_t r) {
  return log.substr(static_cast<size_t>(r - 1) * kRecordLength, kRecordLength);
}

}  // namespace

ResumePoint PlainResumePoint(std::string_view log, const Marker& marker) {
  if (marker.form == Marker::Form::None) return {};
  const std::int64_t count = WholeRecords(log);
  auto isMarkers = [&](std::string_view record) {
    // An empty line marker matches nothing, even a record whose own form is empty.
    return marker.form == Marker::Form::Exact ? record == marker.text
                                              : !marker.text.empty() && MarkerForm(record) == marker.text;
  };
  // The range test must come before RecordOf, since the marker's number may lie outside this log.
  if (marker.form == Marker::Form::Exact && marker.record >= 1 && marker.record <= count &&
      isMarkers(RecordOf(log, marker.record)))
    return {marker.record, true, Text(RecordOf(log, marker.record)), ResumePoint::Found::ByNumber};
  for (std::int64_t r = 1; r <= count; ++r)
    if (isMarkers(RecordOf(log, r))) return {r, true, Text(RecordOf(log, r)), ResumePoint::Found::BySearch};
  return {1, false, {}, ResumePoint::Found::Nowhere};
}

PlainScanResult PlainScan(std::string_view log, std::int64_t resume, bool skipResumeSession) {
  PlainScanResult plain;
  ScanResult& result = plain.result;
  const std::int64_t count = WholeRecords(log);
  std::int64_t next = resume;
  for (;;) {
    // The next session start; an upload before it belongs to no session.
    std::int64_t start = 0;
    int from = 0;
    // A record holding both keywords counts as a start, not as a stray upload.
    for (std::int64_t r = next; r <= count && start == 0; ++r) {
      if ((from = ColumnOf(RecordOf(log, r), kSessionStartText)) > 0)
        start = r;
      else if (ColumnOf(RecordOf(log, r), kUploadText) > 0)
        ++result.strayUploads;
    }
    if (start == 0) return plain;
    const bool listed = skipResumeSession && start == resume;
    // Nothing can stand before a "from" in columns 1 to 6: the caller name would have a
    // negative length. The session the marker names was listed before, and is not looked at.
    if (from < 7 && !listed) {
      plain.tooFarLeft = start;
      return plain;
    }
    // Its closing record, which may be the start record itself.
    std::int64_t closing = 0;
    int onAt = 0;
    // Another start met before the closing text does not end the session; its records belong to
    // this one.
    for (std::int64_t r = start; r <= count && closing == 0; ++r)
      if ((onAt = ColumnOf(RecordOf(log, r), kClosingText)) > 0) closing = r;
    if (closing == 0) {
      result.openStart = start;
      result.end = ScanEnd::SessionNotClosed;
      return plain;
    }
    next = closing + 1;
    if (listed) continue;
    ++result.closedSessions;
    result.lastClosedStart = start;
    result.lastClosedStartRecord = Text(RecordOf(log, start));
    // With `from` at 20 the name is 13 characters, columns 6 to 18; at 7 it is empty.
    const Text caller = Substring(RecordOf(log, start), 6, from - 7);
    const Text stamp = Substring(RecordOf(log, closing), onAt + 6, 18);
    for (std::int64_t r = start; r <= closing; ++r) {
      const int upload = ColumnOf(RecordOf(log, r), kUploadText);
      if (upload == 0) continue;
      if (upload < 7) {
        plain.tooFarLeft = r;
        return plain;
      }
      // The blanks pad a short name: `upload` at 15 gives 8 characters and 4 blanks.
      Text field = Blanks(12);
      Overlay(field, 1, Substring(RecordOf(log, r), 6, upload - 7));
      for (const std::string_view part : {std::string_view(field), std::string_view("  "), std::string_view(stamp),
                                          std::string_view("  "), std::string_view(caller), std::string_view("\r\n")})
        plain.lines += part;
    }
  }
}

}  // namespace fenlimar
