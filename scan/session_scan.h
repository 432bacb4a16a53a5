// The session scan: from the resume record, each session from its start
// ("from") to its closing record ("on at"), and every upload in it.
#pragma once

#include <cstdint>

#include "runtime/text.h"

namespace fenlimar {

enum class ScanEnd {
  NoFurtherSession,  ///< the log holds no further session start: the normal finish follows
  SessionNotClosed,  ///< a session start has no closing record after it: the run ends at once
};

/// Walks the log from `resumeRecord` to `recordCount`, emitting every upload, and keeps the
/// most recent session-start record in `lastSessionStart`.
ScanEnd ScanSessions(std::int64_t resumeRecord, std::int64_t recordCount, Text& lastSessionStart);

}  // namespace fenlimar
