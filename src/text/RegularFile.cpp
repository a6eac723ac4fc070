#include "text/RegularFile.h"

#include <unistd.h>

#include <cerrno>
#include <optional>

#include "text/HeldDirectory.h"

int OpenRegularFile(const std::string& path, int extraFlags, struct stat* info, int directoryFd) {
  int fd = -1;
  std::optional<std::string> held =
      directoryFd == AT_FDCWD ? NameInHeldDirectory(path) : std::nullopt;
  if (held) {
    // A file of the distribution's directory: looked up below the
    // descriptor held since its check, never through the path again.
    fd = ::openat(HeldDirectoryFd(), held->c_str(),
                  O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | extraFlags);
  } else {
    fd = ::openat(directoryFd, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | extraFlags);
  }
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
