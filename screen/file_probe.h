// Whether a file can be opened for reading.
#pragma once

#include <cstdint>
#include <string_view>

namespace fenlimar {

/// Sets `result` to -1 when the file named by the bytes of `name` before its first NUL can be
/// opened for reading (a directory cannot), 0 otherwise. Nothing is read or changed.
void FileExists(std::string_view name, std::int16_t& result);

}  // namespace fenlimar
