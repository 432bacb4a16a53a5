// The commit of a run's lines to the upload list, and its undoing after an end
// nothing can catch: the board's journal beside the list, and what moves it from
// state to state. What a reader must know to change it opens list_commit.cpp.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/directory.h"
#include "runtime/file.h"
#include "runtime/standard_output.h"

namespace fenlimar {

/// The upload list's name in the board's directory (matched ignoring case).
constexpr std::string_view kListFileName = "FENLIMAR.INF";

struct MarkerFile;
class MarkerWriter;

/// A file's identity that a reboot keeps: its inode and its birth time (0 where the file
/// system keeps none). The device number is not part of it: it may change at a reboot, and
/// the journal lies beside the list, on its file system.
struct FileKey {
  std::uint64_t inode = 0;
  std::int64_t bornSeconds = 0;
  std::int64_t bornNanoseconds = 0;
  friend bool operator==(const FileKey&, const FileKey&) = default;
};

/// The key of the open file `f`.
FileKey KeyOf(const File& f, std::source_location where = std::source_location::current());

/// Where a board's journal stands (see list_commit.cpp for what each state promises).
enum class CommitState : std::uint32_t {
  Committed = 1,  ///< nothing of the board's is uncommitted in the list; `marker` is its marker
  Appending = 2,  ///< the board's lines may stand after `listSize`: an undo cuts them
};

/// One state of a board's journal, as one of its two slots holds it.
struct JournalSlot {
  std::uint64_t sequence = 0;
  CommitState state = CommitState::Committed;
  /// The board's committed marker: the bytes FENLIMAR.END is to hold.
  std::string marker;
  /// What FENLIMAR.END held before `marker` was written there: FNV-1a 64 of its bytes, or
  /// none (`endWasMissing`). A file that still holds it lost the write to a power cut.
  std::uint64_t endBefore = 0;
  bool endWasMissing = false;
  // Appending: the list as the run found it; Committed: as the commit left it.
  FileKey list;
  std::int64_t listSize = 0;
  std::int64_t marksStart = 0;  ///< where its trailing end marks (1Ah) begin; listSize if none
  std::int64_t tailStart = 0;   ///< the start of the block that holds marksStart
  std::string tail;             ///< the list's bytes from tailStart to marksStart
};

/// What an end that does not finish leaves of a run's lines in the list.
enum class ListLeft {
  Nothing,     ///< none of them reached it, or all were given back
  Committed,   ///< they are in it, with their marker
  ForNextRun,  ///< they could not be given back: the next run cuts them before it lists again
};

/// How far the recovery at a run's start got, for the words of an end that comes then.
enum class RecoveryStep {
  None,     ///< nothing was found to undo, and nothing written
  Undoing,  ///< an undo has begun: what it has not finished the next run does again
  Done,     ///< an undo, or the marker's write, is done
};

/// A board's journal in the list's directory: FENLIMAR.JNL for the board whose directory that
/// is, FENLIMAR.<16 hex digits>.JNL for one that reaches the list through a link (the digits
/// name the board's directory by its path). One object per run, opened with the list's lock
/// held.
class ListJournal {
 public:
  /// The journal's name in `listDir` for the board whose directory is `board`.
  static std::string NameForThisBoard(const Directory& board, const Directory& listDir);

  /// Opens (creating it when missing) the journal of the board whose directory is `board` (to
  /// outlive the journal) in `dir`, the directory that holds the list `list` (whose lock the
  /// run holds), after undoing every other board's commit that a dead run left there. A journal that is no whole
  /// journal is said on `streams` and made anew. Gives false where none can be kept (the directory takes no new file):
  /// the run then keeps its lines in memory, and says so.
  bool Open(const Directory& board, const std::string& dir, const File& list, StandardStreams& streams,
            std::source_location where = std::source_location::current());

  bool IsOpen() const { return file_.IsOpen(); }
  /// The journal's path, for the operator.
  std::string Path() const;

  /// Brings this board's own state to Committed, FENLIMAR.END (`found`, written by `writer`)
  /// holding its marker: undoes an append a dead run left, and writes the committed marker
  /// where a power cut gave the file back. `found` then holds the marker to resume at.
  void Settle(const File& list, MarkerWriter& writer, MarkerFile& found,
              std::source_location where = std::source_location::current());

  /// Committed -> Appending: writes down, durably, the list's end as it is now, before the
  /// first byte after it goes in. Gives where the lines go (the repair first).
  void BeginAppend(const File& list, std::int64_t size, std::int64_t marksStart,
                   std::source_location where = std::source_location::current());

  /// Appending -> Committed: the one durable step that decides the commit. The list's new
  /// bytes (`size` of them) must be durable already. FENLIMAR.END (`found`) is to hold
  /// `marker` from now on.
  void Commit(const File& list, std::int64_t size, const MarkerFile& found, std::string marker,
              std::source_location where = std::source_location::current());

  /// Appending -> Committed, the list given back: cut to its old length, its end marks and
  /// last block written back, synced. Gives whether it is done (a failure leaves Appending,
  /// for the next run to undo).
  bool Undo(const File& list) noexcept;

  CommitState State() const { return slot_.state; }

  /// The directory that holds the list and the journal.
  const Directory& ListDirectory() const { return *dir_; }

  /// Whether this run made the journal: its directory was synced after the list was opened.
  bool Fresh() const { return fresh_; }

  RecoveryStep Step() const { return step_; }

  /// Why Open gave false.
  const std::string& Reason() const { return reason_; }

  /// Removes the journal when this run made it and it holds nothing pending (a run that
  /// fails leaves no file it made); gives whether it did.
  bool RemoveIfFresh();

 private:
  void Write(JournalSlot next, std::source_location where);

  const Directory* dir_ = nullptr;  // the board's own, or linkedDir_
  Directory linkedDir_;             // the list's directory, where a link leads from the board's to it
  StandardStreams* streams_ = nullptr;
  std::string name_;
  File file_;
  JournalSlot slot_;
  bool fresh_ = false;  // made by this run
  RecoveryStep step_ = RecoveryStep::None;
  std::string reason_;
};

/// What the dry run says the next run would do first: every state of the journals as it
/// would settle them, nothing changed, for the board whose directory is `board`. `found` then
/// holds the marker the next run resumes at.
struct SettlePlan {
  bool undoesOwn = false;     ///< this board's append is cut back, its sessions listed again
  int undoesOthers = 0;       ///< other boards' appends cut back
  bool writesMarker = false;  ///< FENLIMAR.END is given the committed marker back
};
SettlePlan PlanSettle(const Directory& board, MarkerFile& found,
                      std::source_location where = std::source_location::current());

/// The directory that holds the list `listPath` names: through a link, the link's target's.
std::string ListDirectoryOf(const std::string& listPath);

}  // namespace fenlimar
