// File names that ignore the case of letters, on a file system that does not.
#pragma once

#include <string>
#include <string_view>

namespace fenlimar {

class Directory;

/// The file that `typed` names, as a callers log is looked for (a relative `typed` in `base`):
/// `typed` itself when it names
/// a file that can be read by position (a regular file or a device; not a directory, FIFO or
/// socket), else the path whose components match it one by one ignoring the case of letters
/// (at each component the exact spelling first, then the others in byte order; the first
/// that leads to such a file wins). `typed` unchanged when there is none.
std::string ResolvePath(const Directory& base, const std::string& typed);

/// Whether `a` and `b` are the same name ignoring the case of the letters a to z.
bool SameIgnoringCase(std::string_view a, std::string_view b);

/// The current directory's path, for a diagnostic; "." when it cannot be had.
std::string CurrentDirectory();

/// `path` made absolute against the current directory, with "." and ".." resolved.
std::string AbsolutePath(std::string_view path);

/// Which of the file-name rules IsBadFileName applies.
enum class FileNameRule { All, LengthOnly };

/// Whether `path` breaks the file-name rules: a byte below 20h, a double quote, one of
/// + , : ; < = > [ ] | * ? (not with LengthOnly), or more than the system's path limit.
bool IsBadFileName(std::string_view path, FileNameRule rule = FileNameRule::All);

}  // namespace fenlimar
