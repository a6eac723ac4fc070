#include "app/InstallerLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "lang/MessageIndex.h"
#include "text/FillIn.h"

namespace {

int lock_descriptor = -1;

}  // namespace

int InstallerLockDescriptor() { return lock_descriptor; }

long LockHolder(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return 0;
  char id[64];
  std::snprintf(id, sizeof id, "%02x:%02x:%lu", major(info.st_dev), minor(info.st_dev),
                static_cast<unsigned long>(info.st_ino));
  // "1: FLOCK  ADVISORY  WRITE 1234 00:19:42 0 EOF"; a waiting lock's line
  // has "->" after the number.
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream words(line);
    std::string number, kind, mode, access, pid, file;
    words >> number >> kind;
    if (kind == "->") continue;
    words >> mode >> access >> pid >> file;
    if (kind == "FLOCK" && file == id) return std::strtol(pid.c_str(), nullptr, 10);
  }
  return 0;
}

bool LockInstaller(const MessageTables& messages, std::string& error, const std::string& directory) {
  auto text = [&](std::size_t index) { return messages.Console(index).view(); };
  int dirFd = OpenPrivateDirectory(error, directory);
  if (dirFd < 0) return false;
  std::string path = directory + "/" + kInstallerLockName;
  // Only root can reach the directory; the flags guard against what root
  // itself may have left there.
  int fd = ::openat(dirFd, kInstallerLockName,
                    O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
  int openError = errno;
  ::close(dirFd);
  if (fd < 0) {
    error = FillIn(text(ConsoleText::LockUnusable), {path, std::strerror(openError)});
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
    long holder = reason == EWOULDBLOCK ? LockHolder(fd) : 0;
    ::close(fd);
    if (reason == EWOULDBLOCK) {
      error = FillIn(text(ConsoleText::LockHeld),
                     {holder > 0 ? std::to_string(holder) : std::string("?")});
    } else {
      error = FillIn(text(ConsoleText::LockUnusable), {path, std::strerror(reason)});
    }
    return false;
  }
  // The descriptor stays open, and the lock with it, until the process ends.
  lock_descriptor = fd;
  return true;
}
