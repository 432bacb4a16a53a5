#include "app/run_needs.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string_view>

#include "runtime/file.h"
#include "runtime/file_names.h"
#include "scan/resume_marker.h"
#include "scan/upload_list.h"

namespace fenlimar {
namespace {

constexpr std::string_view kStopsAtOnce = "; a run now would stop at once, changing nothing";
constexpr std::string_view kStopsBeforeListing = "; a run now would stop before listing anything, changing nothing";

// Whether another process holds a lock on the file `st` describes: the system's table of
// locks is read, so that no lock is taken, not even for a moment (a run that starts then
// would be refused the directory). An unreadable table tells nothing.
bool LockedByAnother(const struct stat& st) {
  std::ifstream locks("/proc/locks");
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, " %02x:%02x:%" PRIuMAX " ", major(st.st_dev), minor(st.st_dev),
                static_cast<std::uintmax_t>(st.st_ino));
  for (std::string line; std::getline(locks, line);) {
    // A "->" line is a waiter, not a holder.
    if (line.find("->") == std::string::npos && line.find(wanted) != std::string::npos) return true;
  }
  return false;
}

// errno of the check that this user may `mode` the file `path` of the board's directory, with
// the permissions of the run's effective user (root passes, but not on a read-only file
// system); 0: may.
int AccessError(const Directory& board, const std::string& path, int mode) {
  return ::faccessat(board.fd(), path.c_str(), mode, AT_EACCESS) == 0 ? 0 : errno;
}

// The directory in which the list `path` of the board's directory is made when it is not
// there: where a link of that name points (the list of a board whose nodes share it), else
// here. (A marker is made here always: its new file is renamed over a link.)
std::string DirectoryThatMakes(const Directory& board, const std::string& path) {
  char target[PATH_MAX];
  const ssize_t n = ::readlinkat(board.fd(), path.c_str(), target, sizeof target);
  if (n <= 0 || static_cast<size_t>(n) == sizeof target) return ".";
  return DirectoryOf(std::string(target, static_cast<size_t>(n)));
}

// The bytes a commit of `addBytes` writes in the list's file system, at most: the lines in
// the list and once more where they wait (the commit record or the stage file), the marker
// file anew with its record's fields, and the last block of each new file.
std::int64_t CommitRoom(std::int64_t addBytes, const MarkerFile& marker, std::int64_t block) {
  constexpr std::int64_t kRecordFields = 512;
  return 2 * addBytes + static_cast<std::int64_t>(marker.content.size()) + kRecordFields + 3 * block;
}

// The file system statistics of `path` in the board's directory; false when there are none.
bool FileSystemOf(const Directory& board, const std::string& path, struct statvfs& fs) {
  const int fd = board.OpenAt(path, O_PATH);
  if (fd < 0) return false;
  const bool got = ::fstatvfs(fd, &fs) == 0;
  ::close(fd);
  return got;
}

void CheckRoom(const Directory& board, const std::string& list, bool listExists, const MarkerFile& marker,
               std::int64_t addBytes, std::vector<Obstacle>& found) {
  constexpr std::string_view kStopsAtCommit =
      "; a run now would list the uploads and stop at its commit, adding nothing";
  struct statvfs fs {};
  if (FileSystemOf(board, listExists ? list : DirectoryThatMakes(board, list), fs)) {
    const auto block = static_cast<std::int64_t>(fs.f_frsize);
    const auto free = static_cast<std::int64_t>(fs.f_bavail) * block;
    const std::int64_t need = CommitRoom(addBytes, marker, block);
    if (free < need)
      found.push_back({list, std::string(std::strerror(ENOSPC)) + " (" + std::to_string(free) +
                                 " bytes free, the commit needs up to " + std::to_string(need) + ")" +
                                 std::string(kStopsAtCommit)});
  }
  // A file size limit (ulimit -f) the list would pass.
  rlimit limit{};
  struct stat st {};
  const std::int64_t size = listExists && ::fstatat(board.fd(), list.c_str(), &st, 0) == 0 ? st.st_size : 0;
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<std::uint64_t>(size + addBytes) > static_cast<std::uint64_t>(limit.rlim_cur))
    found.push_back({list, std::string(std::strerror(EFBIG)) + " (the file size limit is " +
                               std::to_string(limit.rlim_cur) + " bytes, the list would grow to " +
                               std::to_string(size + addBytes) + ")" + std::string(kStopsAtCommit)});
}

}  // namespace

std::vector<Obstacle> WhatWouldStopARun(const Directory& board, const MarkerFile& marker, bool commits,
                                        std::int64_t addBytes) {
  std::vector<Obstacle> found;
  const std::string directory = board.FullPath();
  // The run's first step: the directory's lock.
  struct stat dirStat {};
  if (::fstat(board.fd(), &dirStat) == 0 && LockedByAnother(dirStat)) {
    found.push_back({directory, "another run of fenlimar is using this directory" + std::string(kStopsAtOnce)});
    return found;
  }
  // Where the directory takes no new file, a marker and a list that are there are written
  // where they stand; one that is not there cannot be made.
  const std::string list = board.FindIgnoringCase(kListFileName);
  struct stat listStat {};
  const bool listExists = ::fstatat(board.fd(), list.c_str(), &listStat, 0) == 0;
  const std::string listDir = listExists ? "." : DirectoryThatMakes(board, list);
  // The two names in one line where this directory refuses them both.
  const bool together = !marker.exists && !listExists && listDir == ".";
  if (!marker.exists) {
    if (const int err = AccessError(board, ".", W_OK | X_OK); err != 0)
      found.push_back(
          {directory, std::strerror(err) +
                          (" (" + marker.path + (together ? " and " + list : "") + " cannot be made here)") +
                          std::string(kStopsBeforeListing)});
  }
  if (!listExists && !together) {
    if (const int err = AccessError(board, listDir, W_OK | X_OK); err != 0)
      found.push_back(
          {AbsolutePath(listDir.starts_with('/') ? listDir : directory + "/" + listDir),
           std::strerror(err) + (" (" + list + " cannot be made here)") + std::string(kStopsBeforeListing)});
  }
  if (marker.exists) {
    if (const int err = AccessError(board, marker.path, W_OK); err != 0)
      found.push_back({marker.path, std::strerror(err) + std::string(kStopsBeforeListing)});
  }
  if (listExists) {
    if (const int err = AccessError(board, list, R_OK | W_OK); err != 0)
      found.push_back({list, std::strerror(err) + std::string(kStopsBeforeListing)});
    else if (LockedByAnother(listStat))
      found.push_back({list,
                       "another run holds its lock; a run now would wait up to a minute for it, and stop "
                       "before listing anything if it is not let go by then"});
  }
  if (commits) CheckRoom(board, list, listExists, marker, addBytes, found);
  return found;
}

}  // namespace fenlimar
