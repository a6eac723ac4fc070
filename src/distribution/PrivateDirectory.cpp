/*
 * Creates a directory if it is missing, then judges whatever now stands at the path. The checks
 * read the opened descriptor, not the path, so they hold for the very directory that is returned.
 */
#include "distribution/PrivateDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

int OpenPrivateDirectory(std::string& error, const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "Error: cannot create the directory " + path + ": " + std::strerror(errno) + ".";
    return -1;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = "Error: " + path + " is not the installer's own directory (" + std::strerror(errno) +
            "); remove it first.";
    return -1;
  }
  struct stat info {};
  // Mode 0750 is refused, since 0750 & 077 leaves 050.
  if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != 0 ||
      (info.st_mode & 077) != 0) {
    ::close(fd);
    error = "Error: " + path +
            " is not the installer's own directory (root's, mode 0700); remove it first.";
    return -1;
  }
  return fd;
}
