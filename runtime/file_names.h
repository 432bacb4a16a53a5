// File names that ignore the case of letters, on a file system that does not.
#pragma once

#include <string>
#include <string_view>

namespace fenlimar {

/// The existing file that `typed` names: `typed` itself when it exists, else the path whose
/// components match it one by one ignoring the case of letters (at each component the exact
/// spelling first, then the others in byte order; the first that leads to the file wins).
/// `typed` unchanged when no such file exists.
std::string ResolvePath(const std::string& typed);

/// The entry of the current directory named `name` ignoring case (the spelling `name`
/// first); `name` itself when there is none, so a new file gets that spelling.
std::string FindInCurrentDirectory(std::string_view name);

/// `path` made absolute against the current directory, with "." and ".." resolved.
std::string AbsolutePath(std::string_view path);

/// Whether an absolute path breaks the file-name rules: a byte below 20h, a double quote,
/// one of + , : ; < = > [ ] | * ?, or more than the system's path limit.
bool IsBadFileName(std::string_view absolutePath);

}  // namespace fenlimar
