#include "runtime/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "runtime/error_report.h"

#include "runtime/file_names.h"

namespace fenlimar {

Directory::Directory(const std::string& path, std::source_location where) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) RaiseOpenError(errno, OpenMode::Input, path, where);
  dir_ = File(fd, path);
}

std::string Directory::PathOf(const std::string& name) const {
  return path() == "." || path().empty() ? name : path() + "/" + name;
}

std::string Directory::FullPath() const {
  char full[PATH_MAX];
  return ::realpath(path().c_str(), full) != nullptr ? std::string(full) : path();
}

std::string Directory::FindIgnoringCase(std::string_view name) const {
  struct stat st {};
  std::string exact(name);
  if (Stat(exact, st)) return exact;
  std::vector<std::string> others;
  for (std::string& entry : Names())
    if (SameIgnoringCase(entry, name)) others.push_back(std::move(entry));
  return others.empty() ? exact : *std::min_element(others.begin(), others.end());
}

File Directory::Open(const std::string& name, OpenMode mode, std::source_location where) const {
  return OpenFileAt(dir_.fd(), name, PathOf(name), mode, where);
}

int Directory::OpenAt(const std::string& name, int flags, mode_t mode) const {
  return ::openat(dir_.fd(), name.c_str(), flags | O_CLOEXEC, mode);
}

bool Directory::Stat(const std::string& name, struct stat& st) const {
  return ::fstatat(dir_.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

int Directory::Remove(const std::string& name) const {
  if (::unlinkat(dir_.fd(), name.c_str(), 0) == 0) return 0;
  if (errno != EISDIR && errno != EPERM) return errno;
  return ::unlinkat(dir_.fd(), name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

int Directory::Rename(const std::string& from, const std::string& to) const {
  return ::renameat(dir_.fd(), from.c_str(), dir_.fd(), to.c_str()) == 0 ? 0 : errno;
}

int Directory::Sync() const { return ::fsync(dir_.fd()) == 0 || errno == EINVAL ? 0 : errno; }

std::vector<std::string> Directory::Names() const {
  std::vector<std::string> names;
  // fdopendir takes the descriptor it is given: a copy, so that ours stays open.
  const int fd = ::openat(dir_.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return names;
  }
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  return names;
}

Directory OpenWorkingDirectory(const std::string& path, std::source_location where) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    RaiseErrorAbout(OpenErrorNumber(err, OpenMode::Input, path), AbsolutePath(path), std::strerror(err), where);
  }
  return Directory(File(fd, path));
}

}  // namespace fenlimar
