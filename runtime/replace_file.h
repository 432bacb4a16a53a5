// A small file's whole content replaced at once, so that a failure or a crash
// leaves either the old content or the new, never a cut file.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

#include "runtime/directory.h"
#include "runtime/file.h"

namespace fenlimar {

/// One replacement of a file: made ready first (before the run lists anything, so that a run
/// that could not save learns it early), then written once.
class FileReplacement {
 public:
  FileReplacement() = default;
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  /// Makes ready to replace `name` in `dir` (created when missing), `dir` to outlive the
  /// replacement: removes the new files earlier runs left beside it, then creates this one's,
  /// with the old file's permissions. Where the directory takes no new file, `name` itself is
  /// opened to be rewritten in place. A `name` that is no regular file, or that refuses
  /// writing, is refused as its own open would be.
  void Prepare(const Directory& dir, const std::string& name,
               std::source_location where = std::source_location::current());

  /// Whether Prepare found no room for a new file and will rewrite the file in place.
  bool InPlace() const { return inPlace_; }

  /// Replaces the file's content by `content`: the new file written, synced and renamed over
  /// the old, then the directory synced; or, in place, one write over the old content, its
  /// rest cut off, synced. A failure before the rename removes the new file and raises; the old
  /// file is then as it was (in place: as far as the write got). Gives 0 when the new content
  /// is durable, or the errno of the directory's sync after the rename: the file then holds the
  /// new content, but a power cut may still give back the old. `durable` false: nothing is
  /// synced (the caller keeps the content durably elsewhere); gives 0.
  [[nodiscard]] int Write(std::string_view content, bool durable = true,
                          std::source_location where = std::source_location::current());

 private:
  const Directory* dir_ = nullptr;
  std::string name_;
  std::string temp_;  // the new file's name in the directory; empty in place
  File file_;
  bool inPlace_ = false;
};

}  // namespace fenlimar
