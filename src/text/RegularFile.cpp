#include "text/RegularFile.h"

#include <unistd.h>

#include <cerrno>

int OpenRegularFile(const std::string& path, int extraFlags, struct stat* info, int directoryFd) {
  int fd = ::openat(directoryFd, path.c_str(),
                    O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | extraFlags);
  if (fd < 0) return -1;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (info != nullptr) *info = status;
  return fd;
}
