// A directory opened once, by descriptor: the files kept in it are found, made, opened,
// renamed, removed, synced and locked through it, so that a rename of the directory's path
// meanwhile cannot send one of those calls elsewhere, and nothing depends on the process's
// current directory but the one made from ".".
#pragma once

#include <sys/stat.h>

#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/file.h"

namespace fenlimar {

/// A directory: its files found, opened and changed by name relative to its descriptor.
class Directory {
 public:
  Directory() = default;
  /// Opens directory `path`; a failure raises the error an open of it for reading gives.
  explicit Directory(const std::string& path, std::source_location where = std::source_location::current());

  bool IsOpen() const { return dir_.IsOpen(); }
  int fd() const { return dir_.fd(); }
  const std::string& path() const { return dir_.path(); }
  /// `name` as the operator reads it: the directory's path before it, but for ".".
  std::string PathOf(const std::string& name) const;
  /// The directory's own path made absolute with its links resolved, for a diagnostic; its
  /// path as given when that cannot be had.
  std::string FullPath() const;

  /// The entry named `name` ignoring the case of letters (the spelling `name` first, then the
  /// others in byte order); `name` itself when there is none, so a new file gets that spelling.
  std::string FindIgnoringCase(std::string_view name) const;
  /// Opens `name` as OpenFile opens a path, with its rules and errors (named by PathOf).
  File Open(const std::string& name, OpenMode mode, std::source_location where = std::source_location::current()) const;

  /// openat(2) of `name` with `flags` (O_CLOEXEC added) and `mode`; gives -1 with errno set.
  int OpenAt(const std::string& name, int flags, mode_t mode = 0666) const;
  /// lstat of `name`; gives whether it is there.
  bool Stat(const std::string& name, struct stat& st) const;
  /// Removes `name` (an empty directory too); gives 0 or the errno.
  int Remove(const std::string& name) const;
  /// Renames `from` to `to`, both in this directory; gives 0 or the errno.
  int Rename(const std::string& from, const std::string& to) const;
  /// Makes the directory's entries durable; gives 0 or the errno (EINVAL, a file system that
  /// cannot sync a directory, is no failure).
  int Sync() const;
  /// The names of its entries, "." and ".." left out.
  std::vector<std::string> Names() const;

 private:
  friend Directory OpenWorkingDirectory(const std::string& path, std::source_location where);
  explicit Directory(File dir) : dir_(std::move(dir)) {}

  File dir_;
};

/// Opens directory `path` where a run works in it: a failure raises the error an open of it
/// for reading gives, about the directory's absolute path.
Directory OpenWorkingDirectory(const std::string& path, std::source_location where = std::source_location::current());

}  // namespace fenlimar
