#include "app/InstallerLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lang/MessageIndex.h"
#include "text/FillIn.h"

bool LockInstaller(const MessageTables& messages, std::string& error, const std::string& path) {
  auto text = [&](std::size_t index) { return messages.Console(index).view(); };
  // The lock directory can be written by every user: never follow a link
  // planted there, never wait on a FIFO, and only trust root's own file.
  int fd =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    error = FillIn(text(ConsoleText::LockUnusable), {path, std::strerror(errno)});
    return false;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    ::close(fd);
    error = FillIn(text(ConsoleText::LockNotOwn), {path});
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
      error = FillIn(text(ConsoleText::LockHeld), {path});
    } else {
      error = FillIn(text(ConsoleText::LockUnusable), {path, std::strerror(reason)});
    }
    return false;
  }
  // The descriptor stays open, and the lock with it, until the process ends.
  return true;
}
