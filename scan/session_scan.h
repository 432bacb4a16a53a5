// The session scan: from the resume record, each session from its start
// ("from") to its closing record ("on at"), and every upload in it.
#pragma once

#include <cstdint>

#include "runtime/text.h"
#include "scan/upload_list.h"

namespace fenlimar {

enum class ScanEnd {
  NoFurtherSession,  ///< the log holds no further session start: the normal finish follows
  SessionNotClosed,  ///< a session start has no closing record after it: the run ends at once
};

/// What a scan leaves for the marker and for the operator.
struct ScanResult {
  ScanEnd end = ScanEnd::NoFurtherSession;
  /// The start record of the last session walked to its closing record (the skipped one not
  /// counted) and its number; 0 and empty when there was none.
  std::int64_t lastClosedStart = 0;
  Text lastClosedStartRecord;
  /// The sessions walked to their closing record (the skipped one not counted).
  std::int64_t closedSessions = 0;
  /// The start record of the session still open at the log's end; 0 when none is.
  std::int64_t openStart = 0;
  /// Upload records that no session took in: between a closing record and the next session
  /// start, and after the last closing record.
  std::int64_t strayUploads = 0;
};

/// Walks the log from `resumeRecord` to `recordCount`, staging in `list` the line of every
/// upload of each closed session, with a frame of `screen` whenever one is due. With
/// `skipResumeSession`, a session that starts at `resumeRecord` itself is walked to its closing
/// record without a line: its lines are in the list already.
ScanResult ScanSessions(std::int64_t resumeRecord, std::int64_t recordCount, bool skipResumeSession,
                        UploadList& list, Screen& screen);

}  // namespace fenlimar
