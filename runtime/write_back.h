// Starting a file's way to the disk on a helper thread, so that the run's own
// thread does not wait for the kernel to queue the writes.
#pragma once

namespace fenlimar {

/// Asks for the write-back of all that has been written to `fd` to be started,
/// as sync_file_range(SYNC_FILE_RANGE_WRITE) does; returns at once. Only a hint:
/// a sync of the file reports its failures. Asks that come while one is being
/// served are served together. Meant for one file at a time: an ask for another
/// file takes the place of one still waiting.
void StartWriteBack(int fd);

/// Waits until every ask has been served. The file's descriptor may then be
/// closed: no ask can reach a file opened under the same number later.
void FinishWriteBack();

}  // namespace fenlimar
