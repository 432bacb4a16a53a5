// File channels: the numbered open files of the run (1 and 2), with buffered
// line output and line input, and the mapping of the system's failures to
// the run-time error numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

#include "runtime/text.h"

namespace fenlimar {

enum class OpenMode {
  Input,    ///< read lines; the file must exist
  Random,   ///< read by position; the file must exist and is never written
  Append,   ///< lines added at the end (over a trailing run of 1Ah end marks) under an exclusive lock;
            ///< created when missing
  Replace,  ///< lines written to a new file that replaces the named one at the close (or, where the
            ///< directory takes no new file, rewrite the named one in place); created when missing
};

/// Channels 1 to 3 exist.
constexpr int kChannelCount = 3;

/// Bytes of lines an Append or Replace channel gathers before it writes them out: each
/// write also updates the file's times, so a long run's millions of lines go out in few.
constexpr size_t kChannelBufferSize = 1024 * 1024;

/// Opens `path` as `channel`; it never waits for a FIFO's writer or a device. The marker and the
/// list must be regular files, the log a regular file or a device; anything else is error 75.
/// An Append open waits (up to a minute) for another run that holds the file's lock. A failure
/// raises the error the open mode gives for it.
void OpenChannel(int channel, const std::string& path, OpenMode mode,
                 std::source_location where = std::source_location::current());

/// Writes out the channel's buffered data and closes it (a Replace channel: synced, then
/// renamed into place); nothing when it is not open. A failure forgets the channel as
/// DiscardChannel does, then raises.
void CloseChannel(int channel, std::source_location where = std::source_location::current());


/// Writes out an Append or Replace channel's buffered data and makes it durable; the channel
/// stays open. A failure forgets the channel as DiscardChannel does, then raises.
void SyncChannel(int channel, std::source_location where = std::source_location::current());

/// Closes an Append channel that SyncChannel made durable, keeping every line it wrote.
void KeepChannel(int channel);

/// Whether an Input channel has no further line to give.
bool ChannelAtEnd(int channel, std::source_location where = std::source_location::current());

/// Whether `channel` is open.
bool ChannelIsOpen(int channel);

/// The next line of an Input channel: CR (with an LF after it) ends a line, an LF belongs to it,
/// NULs are dropped, 1Ah is the end of the file. Error 62 when no byte is left, 14 when the line
/// passes 32,767 bytes (the dropped NULs counted).
Text ReadTextLine(int channel, std::source_location where = std::source_location::current());

/// Buffers `t` and CR LF for an Append or Replace channel; every byte is kept as it is.
void WriteTextLine(int channel, std::string_view t,
                   std::source_location where = std::source_location::current());

/// Room at the end of an Append or Replace channel's buffer for a line of `size` bytes and its
/// CR LF, for the caller to build the line in place; nullptr when the buffer lacks the room
/// (WriteTextLine writes it out first). CommitTextLine then adds the line.
char* TextLineRoom(int channel, size_t size, std::source_location where = std::source_location::current());

/// Adds the line of `size` bytes built at TextLineRoom, and CR LF.
void CommitTextLine(int channel, size_t size);

/// Adds `lines` (whole lines, each ended by CR LF) to an Append channel: buffered, or, when
/// they fill half the buffer or more, written to the file at once after what it holds.
void WriteChannelLines(int channel, std::string_view lines,
                       std::source_location where = std::source_location::current());

/// The file descriptor of an open channel (the callers log is read by position through it).
int ChannelDescriptor(int channel);

/// The size in bytes of an open channel's file.
std::int64_t ChannelFileSize(int channel, std::source_location where = std::source_location::current());

/// The error number for system error `err` of a read or write on an open file.
int IoErrorNumber(int err);

/// The error number for system error `err` when opening `path` in `mode`.
int OpenErrorNumber(int err, OpenMode mode, const std::string& path);

/// Raises the error for system error `err` of a read or write on `subject` (a file or stream).
[[noreturn]] void RaiseIoError(int err, std::string_view subject,
                               std::source_location where = std::source_location::current());

/// Closes `channel` without writing its buffered data, leaving its file as the open found it:
/// an Append file loses the lines this run wrote and gets back the end marks it had (unless
/// another writer has added to it since), a Replace channel's new file is removed.
void DiscardChannel(int channel);

/// DiscardChannel for every channel: every end of a run that has not saved its marker.
void DiscardAllChannels();

}  // namespace fenlimar
