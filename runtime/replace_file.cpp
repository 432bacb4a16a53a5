#include "runtime/replace_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "runtime/error_report.h"
#include "runtime/file_names.h"

namespace fenlimar {
namespace {

// A name for a new file that no other attempt uses: the process and a random
// part, so that a fixed process number (a container's first process) does not
// meet the names its earlier runs left.
std::string NewFileName(const std::string& path) {
  std::uint32_t r = 0;
  if (::getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    r = static_cast<std::uint32_t>(ts.tv_nsec) ^ static_cast<std::uint32_t>(ts.tv_sec);
  }
  char part[16];
  std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(r));
  return path + "." + std::to_string(::getpid()) + "-" + part + ".new";
}

// Whether `entry` is a new file that a replacement of `base` left behind (a run
// killed before its rename): base, a dot, letters, digits and dashes, ".new".
bool IsLeftover(std::string_view entry, std::string_view base) {
  constexpr std::string_view kSuffix = ".new";
  if (entry.size() <= base.size() + 1 + kSuffix.size() || !entry.ends_with(kSuffix)) return false;
  if (!SameIgnoringCase(entry.substr(0, base.size()), base)) return false;
  if (entry[base.size()] != '.') return false;
  for (char ch : entry.substr(base.size() + 1, entry.size() - base.size() - 1 - kSuffix.size()))
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '-')) return false;
  return true;
}

// Removes the new files that earlier replacements of `base` left behind. The
// run holds its directory's lock, so none of them is another run's.
void RemoveLeftovers(const Directory& dir, const std::string& base) {
  for (const std::string& name : dir.Names())
    if (IsLeftover(name, base)) ::unlinkat(dir.fd(), name.c_str(), 0);
}

// Whether a replacement that cannot create its new file may rewrite the named
// file in place instead: the directory takes no new entry.
bool DirectoryRefusesNewFile(int err) { return err == EACCES || err == EPERM || err == ENOSPC || err == EDQUOT; }

}  // namespace

FileReplacement::~FileReplacement() {
  if (!temp_.empty()) ::unlinkat(dir_->fd(), temp_.c_str(), 0);
}

void FileReplacement::Prepare(const Directory& dir, const std::string& name, std::source_location where) {
  if (!temp_.empty()) ::unlinkat(dir_->fd(), temp_.c_str(), 0);
  file_.Close();
  dir_ = &dir;
  name_ = name;
  temp_.clear();
  inPlace_ = false;
  const std::string path = dir.PathOf(name);
  struct stat old {};
  const bool hadOld = ::fstatat(dir.fd(), name.c_str(), &old, 0) == 0;
  if (hadOld && !S_ISREG(old.st_mode)) RaiseErrorAbout(kPathFileAccessError, path, "not a regular file", where);
  // The rename would get past a file that refuses writing; refuse it as its own open would.
  if (hadOld && ::faccessat(dir.fd(), name.c_str(), W_OK, AT_EACCESS) != 0)
    RaiseOpenError(errno, OpenMode::Replace, path, where);
  RemoveLeftovers(dir, name);
  int fd = -1;
  std::string temp;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp = NewFileName(name);
    fd = dir.OpenAt(temp, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0 && hadOld && DirectoryRefusesNewFile(errno)) {
    // A directory the run may not add to, with a file it may write: the file
    // is rewritten where it stands.
    fd = dir.OpenAt(name, O_WRONLY | O_NONBLOCK);
    if (fd < 0) RaiseOpenError(errno, OpenMode::Replace, path, where);
    inPlace_ = true;
    file_ = File(fd, path);
    return;
  }
  if (fd < 0) RaiseOpenError(errno, OpenMode::Replace, path, where);
  temp_ = temp;
  file_ = File(fd, path);
  if (hadOld) [[maybe_unused]]
    const int ignored = ::fchmod(fd, old.st_mode & 07777);
}

int FileReplacement::Write(std::string_view content, bool durable, std::source_location where) {
  if (!file_.IsOpen()) RaiseError(kIllegalFunctionCall, where);
  try {
    WriteFileAt(file_, content, 0, where);
    if (inPlace_) TruncateFile(file_, static_cast<std::int64_t>(content.size()), where);
    if (durable) SyncFile(file_, where);
  } catch (...) {
    file_.Close();
    if (!temp_.empty()) ::unlinkat(dir_->fd(), temp_.c_str(), 0);
    temp_.clear();
    throw;
  }
  file_.Close();
  if (temp_.empty()) return 0;
  const std::string temp = std::move(temp_);
  temp_.clear();
  if (const int err = dir_->Rename(temp, name_); err != 0) {
    ::unlinkat(dir_->fd(), temp.c_str(), 0);
    RaiseOpenError(err, OpenMode::Replace, dir_->PathOf(name_), where);
  }
  return durable ? dir_->Sync() : 0;
}

}  // namespace fenlimar
