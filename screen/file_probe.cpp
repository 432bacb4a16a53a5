#include "screen/file_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "runtime/file.h"

namespace fenlimar {

bool FileExists(std::string_view name) {
  const std::string path(name.substr(0, name.find('\0')));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st{};
  // Linux opens a directory, a FIFO and a socket for reading; none of them is a
  // file to read by record number.
  const bool fits = ::fstat(fd, &st) == 0 && KindFits(OpenMode::Random, st.st_mode);
  ::close(fd);
  return fits;
}

}  // namespace fenlimar
