// The resume marker FENLIMAR.END: the last session-start record a run listed,
// found again by the next run so that it resumes there.
//
// A run of ours writes the record's 64 bytes, CR LF, its number in decimal,
// CR LF: read back by that structure, byte for byte. Any other file (an older
// installation's one line, a hand-edited one) is read by its first line, as a
// text line, and that line is searched for. Whether the marker or an unfinished
// commit decides where to resume is the commit's (scan/list_commit.h).
#pragma once

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "runtime/directory.h"
#include "runtime/replace_file.h"
#include "runtime/standard_output.h"
#include "runtime/text.h"
#include "scan/callers_log.h"

namespace fenlimar {

/// What FENLIMAR.END says about where to resume.
struct Marker {
  enum class Form {
    None,   ///< no marker: no file, or its first line is "SKIP"
    Exact,  ///< a run of ours wrote it: `text` is the record's 64 bytes, `record` its number
    Line,   ///< any other file: `text` is its first line as the line reader takes it
  };
  Form form = Form::None;
  Text text;
  std::int64_t record = 0;
};

/// FENLIMAR.END as the run found it.
struct MarkerFile {
  std::string path;  ///< its name in the directory (matched ignoring case), or FENLIMAR.END
  bool exists = false;
  std::string content;  ///< all of its bytes
  Marker marker;        ///< the marker
};

/// Reads FENLIMAR.END's bytes in the board's directory `board`, not yet what they say
/// (ParseMarker). Error 75 when it is no regular file or cannot be read.
MarkerFile ReadMarkerBytes(const Directory& board, std::source_location where = std::source_location::current());

/// Reads the marker from `file`'s bytes (none when there is no file). Error 62 when the file
/// holds no line.
void ParseMarker(MarkerFile& file, std::source_location where = std::source_location::current());

/// The marker file's bytes for session start `record`, number `number`.
std::string MarkerText(std::string_view record, std::int64_t number);

/// What `record` becomes once written as a text line and read back (an older installation's
/// marker line).
Text MarkerForm(std::string_view record);

/// Whether `record` is the one an older installation saved as the line `marker`: its marker
/// form equals the marker, which is not empty.
bool RecordMatchesMarker(std::string_view record, std::string_view marker);

/// Where the scan starts, and whether that is the marker's own record (its bytes then kept).
struct ResumePoint {
  /// How the record was found.
  enum class Found {
    NoMarker,  ///< there is none: from record 1
    ByNumber,  ///< the marker's own number names it
    BySearch,  ///< the log was searched for it
    Nowhere,   ///< no record is the marker's: from record 1
  };
  std::int64_t record = 1;
  bool atMarker = false;
  Text recordBytes;
  Found found = Found::NoMarker;
};

/// The search for the record to resume at: 1 for no marker; else an exact marker's numbered
/// record when it is byte for byte the marker's, otherwise the first record that is (exact)
/// or that matches the marker line (line); 1 when none is. A stretch of records at a time, so
/// that the run draws its frames between the stretches; between them it says where it stands,
/// for the run's search window.
class ResumeSearch {
 public:
  /// Looks at the numbered record of `marker`, which must outlive the search.
  ResumeSearch(CallersLog& log, const Marker& marker);
  ResumeSearch(const ResumeSearch&) = delete;
  ResumeSearch& operator=(const ResumeSearch&) = delete;

  /// Looks through the next records (4,096 at most). Gives false once the search is over:
  /// Result() is then where to resume.
  bool Step();

  /// Whether there is a marker to search for, and so a search to show.
  bool Searches() const { return searches_; }

  /// The record the search stands at, for its counter: the next to look at, or where it
  /// ended; 0 while there is none (no marker, or an empty log).
  std::int64_t Counter() const { return counter_; }

  const ResumePoint& Result() const { return result_; }

  /// The marker made ready for comparing with every record of the log.
  struct Probe {
    std::string_view text;
    bool exact = false;        ///< the record's own bytes, compared as they are
    size_t firstBreak = 0;     ///< position of the marker's first NUL, 1Ah or CR; its length when none
    bool quickReject = false;  ///< a record whose first eight bytes are not the marker's cannot be it
    std::uint64_t head = 0;    ///< those eight bytes
  };

 private:
  void Found(std::int64_t n, std::string_view record, ResumePoint::Found how);

  CallersLog& log_;
  Probe probe_;
  bool searches_ = false;
  bool done_ = false;
  std::int64_t next_ = 1;  // the first record not yet looked at
  std::int64_t counter_ = 0;
  ResumePoint result_;
};

/// The marker's new content, written at the end of a run: made ready before the run lists
/// anything, and written durably (a new file renamed into place, or in place where the
/// directory takes no new file).
class MarkerWriter {
 public:
  /// Writes the marker of the board whose directory is `board`, which must outlive it.
  explicit MarkerWriter(const Directory& board) : board_(board) {}

  /// Makes ready to replace `file`'s marker: raises when it could not be saved.
  void Prepare(const MarkerFile& file, std::source_location where = std::source_location::current());

  /// Whether the directory takes no new file: the marker is rewritten in place and nothing
  /// else can be made beside it.
  bool InPlace() const { return replacement_.InPlace(); }

  /// Replaces FENLIMAR.END by `content`; raises on a failure before the new content stands.
  /// Gives 0 when it is durable, else the errno of the directory's sync after the rename (the
  /// new content stands, but a power cut may give back the old). `durable` false: neither
  /// synced (another file holds the content durably, and the next run writes it again when a
  /// power cut gave back the old); gives 0.
  [[nodiscard]] int Write(std::string_view content, bool durable = true,
                          std::source_location where = std::source_location::current());

 private:
  const Directory& board_;
  std::string path_;
  FileReplacement replacement_;
  bool used_ = false;  // the prepared replacement has been written: another is made for the next
};

}  // namespace fenlimar
