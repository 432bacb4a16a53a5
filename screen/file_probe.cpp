#include "screen/file_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace fenlimar {

void FileExists(std::string_view name, std::int16_t& result) {
  const std::string path(name.substr(0, name.find('\0')));
  result = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  struct stat st{};
  // Linux opens a directory, a FIFO and a socket for reading; none of them is
  // a file to read (a FIFO's or a socket's bytes cannot be read by position).
  if (::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))) result = -1;
  ::close(fd);
}

}  // namespace fenlimar
