// Writing a file (and standard output's share beside it) and starting its way
// to the disk on a helper thread, so that the run's own thread scans on while
// the kernel copies its lines and queues the writes, and, for a file that must
// end durable, making it so as it grows, so that its last sync has little left
// to wait for.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "runtime/direct_write.h"
#include "runtime/error_report.h"
#include "runtime/file.h"
#include "runtime/standard_output.h"

namespace fenlimar {

/// Bytes that go to standard output through `streams` before a WriteBack::Write's own.
struct StdoutShare {
  const StandardStreams* streams = nullptr;
  std::string_view bytes;
};

/// A helper thread that starts write-backs, made at the first ask and ended with the object.
/// Where the process may run on one CPU only, or no thread can be made, the asks are served
/// at once on the caller's thread instead (a helper could only take turns with it there),
/// unless the first is a Write long enough to go through an open DirectWriter: its wait for
/// the device is no one's CPU time, and the scan goes on meanwhile.
class WriteBack {
 public:
  WriteBack() = default;
  /// Waits for the asks still open, then ends the helper.
  ~WriteBack();
  WriteBack(const WriteBack&) = delete;
  WriteBack& operator=(const WriteBack&) = delete;

  /// Asks for the write-back of all that has been written to `fd` to be started, as
  /// sync_file_range(SYNC_FILE_RANGE_WRITE) does; returns at once. Only a hint: a sync of the
  /// file reports its failures. Asks that come while one is being served are served together.
  /// Meant for one file at a time: an ask for another file takes the place of one waiting.
  void Start(int fd);

  /// Start() for a file that the run makes durable at its end, `written` bytes written so
  /// far: the helper syncs its data (fdatasync) instead where at least 16 MiB came since its
  /// last sync and at least 50 ms went by, to spare spinning disks and other tenants.
  void StartDurable(int fd, std::int64_t written);

  /// Writes `out`'s bytes to standard output (where it has any), then all of `bytes` at
  /// `offset` of `f` on the helper (as WriteFileAt does, or `direct`'s WriteAt where given: the
  /// helper's alone until this write is finished), then serves StartDurable(f, written) there;
  /// returns at once. The bytes must stay as they are until the next Write or Finish,
  /// which wait for this one first. A failure of the write before this one is raised instead,
  /// as that write's own; the list's bytes are not written after standard output's failed.
  void Write(const File& f, std::string_view bytes, std::int64_t offset, std::int64_t written, StdoutShare out = {},
             DirectWriter* direct = nullptr);

  /// Waits until every ask has been served. The file's descriptor may then be closed: no ask
  /// can reach a file opened under the same number later.
  void Finish();

  /// Finish(), then raises the failure of a Write that failed, once.
  void FinishWrites();

 private:
  static void* Serve(void* self);
  bool MakeHelper(bool onOneCpuToo);

  enum class Helper { NotYet, Running, None };
  Helper helper_ = Helper::NotYet;
  pthread_t thread_{};
  pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t asked_ = PTHREAD_COND_INITIALIZER;   // an ask is waiting, or the end
  pthread_cond_t served_ = PTHREAD_COND_INITIALIZER;  // the helper is idle
  // Under lock_:
  int fd_ = -1;                     // the file of the ask waiting; -1: none
  std::int64_t written_ = -1;       // of that ask, the bytes written; -1: write-back alone
  const File* file_ = nullptr;      // of that ask, where `bytes_` go first at `offset_`; none: no write
  DirectWriter* direct_ = nullptr;  // of that ask, how they go there; none: through file_ alone
  std::string_view bytes_;
  StdoutShare out_;
  std::int64_t offset_ = 0;
  std::optional<RunError> failure_;  // of a write the helper made
  // The helper's own: where and when its last sync of a durable file was.
  std::int64_t syncedAt_ = 0;
  std::int64_t syncedNs_ = 0;
  bool busy_ = false;  // the helper is serving an ask
  bool ending_ = false;
};

}  // namespace fenlimar
