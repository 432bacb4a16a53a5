// The scan's rule put as plainly as it can be: one record at a time, with the text
// operations. The tuned scan (scan/session_scan.h) and the resume search
// (scan/resume_marker.h) implement it; the tests and a fuzz target hold them against it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "scan/resume_marker.h"
#include "scan/session_scan.h"

namespace fenlimar {

/// Where the scan of `log` (its whole records) resumes for `marker`: record 1 with no
/// marker; an exact marker's numbered record when it holds the marker's bytes, else the first
/// record that does; a line marker's first record whose line form is the marker; record 1 when
/// no record is the marker's. `recordBytes` and `atMarker` as the search gives them.
ResumePoint PlainResumePoint(std::string_view log, const Marker& marker);

/// What the scan of `log` from record `resume` gives: the result the tuned scan gives, the
/// upload lines (each with CR LF) and, for a log it reports, the record it names.
struct PlainScanResult {
  ScanResult result;
  std::string lines;
  /// The record whose keyword stands in columns 1 to 6 where it counts (a session's start,
  /// an upload in a session listed), at which the scan raises: the lines before it are in
  /// `lines`. 0 when there is none.
  std::int64_t tooFarLeft = 0;
};

/// The scan of `log` (its whole records) from record `resume`; `skipResumeSession`: a session
/// that starts at `resume` itself is walked to its closing record without a line.
PlainScanResult PlainScan(std::string_view log, std::int64_t resume, bool skipResumeSession);

}  // namespace fenlimar
