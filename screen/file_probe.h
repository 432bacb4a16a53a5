// Whether a file can be opened for reading, as the command line asks of the callers log.
#pragma once

#include <string_view>

namespace fenlimar {

/// Whether the file named by the bytes of `name` before its first NUL can be opened for
/// reading and read by record number (a regular file or a device; a directory, a FIFO or a
/// socket cannot). Nothing is read or changed.
bool FileExists(std::string_view name);

}  // namespace fenlimar
