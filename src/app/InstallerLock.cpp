#include "app/InstallerLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool LockInstaller(std::string& error, const std::string& path) {
  // The lock directory can be written by every user: never follow a link
  // planted there, never wait on a FIFO, and only trust root's own file.
  int fd =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    error = "Error: cannot open the lock file " + path + ": " + std::strerror(errno) + ".";
    return false;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    ::close(fd);
    error = "Error: " + path + " is not the installer's own lock file; remove it first.";
    return false;
  }
  int locked = 0;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    int reason = errno;
    ::close(fd);
    if (reason == EWOULDBLOCK) {
      error = "Error: another installation is running (it holds " + path +
              "); wait until it has ended, then start again.";
    } else {
      error = "Error: cannot lock " + path + ": " + std::strerror(reason) + ".";
    }
    return false;
  }
  // The descriptor stays open, and the lock with it, until the process ends.
  return true;
}
