// The commit record: what a run is adding to the upload list, written down
// durably before the first byte goes in, so that the next run can finish an
// append that an end nothing can catch (SIGKILL, a power cut) interrupted.
//
// It stands in FENLIMAR.END after the committed marker (which an older
// installation, reading only the first line, still sees), in text lines:
//
//   FENLIMAR COMMIT 1
//   LIST <device> <inode> <size> <marks>   the list as the run found it: its size and
//                                          where its trailing end marks (1Ah) begin
//   ADD <bytes> <repair>                   the lines' bytes, and the line end (0 to 2
//                                          bytes) the list's cut last line needs first
//   STAGE INLINE | STAGE FENLIMAR.STG <device> <inode>
//                                          where the lines are: after the marker record
//                                          below, or in the stage file
//   REPLACE 0|1                            1: the stage file is renamed over the empty list
//   MARKER <number>
//   <the new marker's 64 record bytes>
//   <the lines, when INLINE>
//   END <FNV-1a 64 of all the above, 16 hex digits>
//
// every line ended by CR LF, the 64 record bytes and the lines taken by length.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fenlimar {

/// The stage file's name, beside FENLIMAR.END.
constexpr std::string_view kStageFileName = "FENLIMAR.STG";

/// A file's identity, as stat gives it.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

struct CommitRecord {
  FileId list;
  std::int64_t listSize = 0;
  std::int64_t marksStart = 0;  ///< listSize when the list ends in no end mark
  std::int64_t bytes = 0;       ///< the lines' bytes, the repair not counted
  int repair = 0;               ///< 0, 1 ("\n") or 2 ("\r\n")
  bool staged = false;          ///< the lines are in the stage file, not inline
  FileId stage;
  bool replace = false;
  std::int64_t markerNumber = 0;
  std::string markerRecord;     ///< 64 bytes
  std::string inlineLines;      ///< the lines, when not staged
};

/// The record's text, from its first line through its END line.
std::string FormatCommitRecord(const CommitRecord& r);

/// What a text after the committed marker holds.
enum class RecordForm {
  None,        ///< no record: the text does not begin "FENLIMAR COMMIT "
  Whole,       ///< a record of this program, read into `out`
  Incomplete,  ///< this program's record, not completely written (its END line missing or wrong)
  Unknown,     ///< a record of another form (an older build, a hand edit): not to be acted on
};

/// Reads the record that `text` (all of the file after the committed marker) holds; the
/// record's END line must end `text`.
RecordForm ParseCommitRecord(std::string_view text, CommitRecord& out);

/// The line end that the repair count stands for.
std::string_view RepairBytes(int repair);

}  // namespace fenlimar
