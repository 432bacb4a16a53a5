// The session scan: from the resume record, each session from its start
// ("from") to its closing record ("on at"), and every upload in it.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/text.h"
#include "scan/callers_log.h"
#include "scan/simd.h"
#include "scan/upload_list.h"

namespace fenlimar {

// The kernels keep each record's candidate places as one bit a byte in a 64-bit word,
// so they are written for records of exactly the log's length.
static_assert(simd::kRecordBytes == kRecordLength);

/// The keywords of the log's records: a session's start, its closing record, an upload.
constexpr std::string_view kSessionStartText = "from";
constexpr std::string_view kClosingText = "on at";
constexpr std::string_view kUploadText = ">> uploaded <<";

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

/// The scan of the log from `resumeRecord` to its end, a stretch at a time, so that the run
/// draws its frames between the stretches. A session starts at the first record that holds
/// "from" (at column 7 or later) and closes at the first record from there that holds "on at";
/// every record from its start through its closing record that holds ">> uploaded <<" (at
/// column 7 or later) gives a line: the file name, the stamp after "on at", the caller name
/// before "from". With `skipResumeSession`, a session that starts at `resumeRecord` itself is
/// walked to its closing record without a line: its lines are in the list already.
class SessionScan {
 public:
  SessionScan(CallersLog& log, std::int64_t resumeRecord, bool skipResumeSession);
  SessionScan(const SessionScan&) = delete;
  SessionScan& operator=(const SessionScan&) = delete;

  /// Walks the next stretch of the log (a thousand records or so), staging in `list` the line
  /// of every upload of each session closed in it. Gives false once the log is walked to its
  /// end: the result is then whole.
  bool Step(UploadList& list);

  const ScanResult& Result() const { return result_; }

 private:
  // The keywords, by the index of Block::holds and Block::column.
  enum Keyword { kStart, kClosing, kUpload, kKeywords };

  // A block of records and what they hold, settled from its marks: record j holds
  // keyword k where bit j of holds[k] is set, first at column[k][j] (from 1); the
  // starts of records from startsFrom on only (see NextStart). Its bytes are valid
  // until the log is read again.
  struct Block {
    const char* bytes = nullptr;
    std::int64_t first = 0;
    unsigned count = 0;
    unsigned startsFrom = simd::kBlockRecords;
    std::uint64_t holds[kKeywords] = {};
    // Not of a character type: a store to one would make the compiler read
    // everything else again.
    std::uint16_t column[kKeywords][simd::kBlockRecords] = {};
    std::uint64_t marks[simd::kBlockRecords] = {};

    const char* Record(unsigned j) const { return bytes + j * kRecordLength; }
    std::int64_t End() const { return first + count; }
  };

  // What the walk of a block settles for its lines: the uploads whose lines are
  // owed (of the sessions that closed in it, the listed one left out), and by
  // closing record the parts their lines share (a session longer than the block
  // that closes after it: by the block's last record, which is no closing record).
  struct Owed {
    std::uint64_t uploads = 0;
    SessionParts parts[simd::kBlockRecords];
  };

  // A session longer than a block: looked for its closing record first, then walked again
  // from its start for its lines, with its parts copied, as the window moves meanwhile.
  struct LongSession {
    std::int64_t start = 0;
    unsigned column = 0;  // of its "from"
    std::int64_t closing = 0;
    char stamp[upload_line::kStamp];
    char startRecord[kRecordLength + kRecordRoom];  // room for the caller name's piece
    SessionParts parts;
  };

  enum class Phase { Walking, Seeking, Replaying };

  // A session start: its record in the block (64 for none) and the column of its "from".
  struct Start {
    unsigned record;
    unsigned column;
  };

  void Read(std::int64_t first);
  Start NextStart(unsigned at);
  void SettleStartsAfter(unsigned at);
  void Walk(unsigned at, UploadList& list);
  void StaysOpen(unsigned start, unsigned column);
  void Seek(UploadList& list);
  void Replay(UploadList& list);
  void Emit(UploadList& list);
  void CountStrays(std::uint64_t outside);
  bool Listed(std::int64_t start) const { return skipResumeSession_ && start == resumeRecord_; }
  [[noreturn]] void RaiseTooFarLeft(std::int64_t record, std::string_view keyword) const;

  CallersLog& log_;
  const std::int64_t resumeRecord_;
  const bool skipResumeSession_;
  bool listedDue_;  // the first block, where the listed session would start, is not walked yet
  const std::int64_t last_;
  std::int64_t next_;  // the first record of the next block
  Phase phase_ = Phase::Walking;
  Block block_;
  Owed owed_;
  LongSession long_;
  std::int64_t openStart_ = 0;
  char closedStart_[kRecordLength];  // the last closed session's start record
  ScanResult result_;
};

}  // namespace fenlimar
