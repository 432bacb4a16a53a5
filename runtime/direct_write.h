// Writing the whole blocks of a long run of bytes to a file around the page
// cache (O_DIRECT), for a file the run syncs anyway: a long log's lines then go
// to the disk once, with no copy into the page cache and no write-back for the
// sync to wait for. Short writes, and the partial blocks at either end of a long
// one, go through the file's own descriptor as any write does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "runtime/directory.h"
#include "runtime/file.h"

namespace fenlimar {

/// A second descriptor of a file open for writing, that writes around the page cache.
class DirectWriter {
 public:
  /// The unit of direct writes: their offsets, lengths and memory are multiples of it.
  static constexpr std::size_t kBlock = 4096;
  /// Below this many bytes of whole blocks, the device's wait costs more than the copy saves.
  static constexpr std::size_t kMinimum = 64 * 1024;
  /// The most one direct write takes: the bytes go through memory of the writer's own.
  static constexpr std::size_t kChunk = 1024 * 1024;

  /// Opens `name` in `dir` again for direct writes, where it is still the file that `f` is
  /// open on and its file system takes them at kBlock; else it stays closed, and every
  /// write goes through the file's own descriptor.
  void Open(const Directory& dir, const std::string& name, const File& f);
  bool IsOpen() const { return direct_.IsOpen(); }
  void Close() { direct_.Close(); }

  /// Writes all of `bytes` at `offset` of `f` (the file Open was given), as WriteFileAt
  /// does. Their whole blocks go through the direct descriptor where there are at least
  /// kMinimum bytes of them; the rest through `f`. Where a direct write fails or is short,
  /// everything after it goes through `f`, which raises the failure where the file meets it
  /// too; one the direct descriptor alone meets (EINVAL) closes it. Not for two threads at once.
  void WriteAt(const File& f, std::string_view bytes, std::int64_t offset,
               std::source_location where = std::source_location::current());

 private:
  struct FreeBytes {
    void operator()(char* p) const { std::free(p); }
  };

  File direct_;
  // What each direct write is made from, kChunk bytes aligned to kBlock, made at the first.
  // Not the caller's own memory: a write straight from the buffer the scan fills next cost
  // the scan more time than the copy here (measured, bench/README.md).
  std::unique_ptr<char[], FreeBytes> chunk_;
};

}  // namespace fenlimar
