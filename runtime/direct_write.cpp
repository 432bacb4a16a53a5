#include "runtime/direct_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fenlimar {
namespace {

// Whether the file system of `fd` takes direct writes at DirectWriter::kBlock. A kernel that
// says nothing of it is taken at its word at the first write.
bool TakesDirectBlocks(int fd) {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &sx) != 0 || (sx.stx_mask & STATX_DIOALIGN) == 0) return true;
  return sx.stx_dio_offset_align != 0 && DirectWriter::kBlock % sx.stx_dio_offset_align == 0 &&
         sx.stx_dio_mem_align != 0 && DirectWriter::kBlock % sx.stx_dio_mem_align == 0;
}

}  // namespace

void DirectWriter::Open(const Directory& dir, const std::string& name, const File& f) {
  direct_.Close();
  struct stat theirs {};
  if (::fstat(f.fd(), &theirs) != 0) return;
  const auto same = [&theirs](const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_dev == theirs.st_dev && st.st_ino == theirs.st_ino;
  };
  // The name is looked at before it is opened: should it now name a device or a FIFO, the
  // open itself could act on it (a tape rewinds). Never waiting, never taking a terminal.
  struct stat named {};
  if (::fstatat(dir.fd(), name.c_str(), &named, 0) != 0 || !same(named)) return;
  const int fd = dir.OpenAt(name, O_WRONLY | O_DIRECT | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return;
  File direct(fd, f.path());
  struct stat mine {};
  if (::fstat(fd, &mine) != 0 || !same(mine) || !TakesDirectBlocks(fd)) return;
  direct_ = std::move(direct);
}

void DirectWriter::WriteAt(const File& f, std::string_view bytes, std::int64_t offset, std::source_location where) {
  const auto block = static_cast<std::int64_t>(kBlock);
  const std::int64_t end = offset + static_cast<std::int64_t>(bytes.size());
  std::int64_t at = (offset + block - 1) / block * block;  // the first whole block's start
  const std::int64_t last = end / block * block;           // the last whole block's end
  if (direct_.IsOpen() && last - at >= static_cast<std::int64_t>(kMinimum) && !chunk_)
    chunk_.reset(static_cast<char*>(std::aligned_alloc(kBlock, kChunk)));  // none: the buffered way
  if (!direct_.IsOpen() || last - at < static_cast<std::int64_t>(kMinimum) || !chunk_) {
    WriteFileAt(f, bytes, offset, where);
    return;
  }
  const auto rest = [&](std::int64_t from) { return bytes.substr(static_cast<std::size_t>(from - offset)); };
  WriteFileAt(f, bytes.substr(0, static_cast<std::size_t>(at - offset)), offset, where);
  while (at < last && direct_.IsOpen()) {
    const auto size = static_cast<std::size_t>(std::min<std::int64_t>(last - at, static_cast<std::int64_t>(kChunk)));
    std::memcpy(chunk_.get(), rest(at).data(), size);
    // One call, no loop: a direct write is short only where the file cannot take more, and
    // its rest, at an offset no longer aligned, goes the buffered way, which says why.
    const ssize_t n = ::pwrite(direct_.fd(), chunk_.get(), size, at);
    if (n > 0) at += n;
    if (n == static_cast<ssize_t>(size)) continue;
    if (n < 0 && errno == EINVAL) direct_.Close();
    break;
  }
  WriteFileAt(f, rest(at), at, where);
}

}  // namespace fenlimar
