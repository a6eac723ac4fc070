#include "app/InstallerLock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "lang/MessageIndex.h"
#include "text/FillIn.h"

namespace {

int lock_descriptor = -1;

// Whether process `pid` runs (a zombie, killed and not yet reaped, does not).
bool IsRunning(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (pid <= 0 || !std::getline(stat, line)) return false;
  // "1234 (name) S ...": the name may hold anything, the state follows the
  // last parenthesis.
  std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// A process other than this one that has the file `info` open: only root's
// installers open the lock file, so once the process that took the lock is
// gone, it is the front end that the lock went on with.
long ProcessWithFileOpen(const struct stat& info) {
  std::unique_ptr<DIR, int (*)(DIR*)> processes(::opendir("/proc"), ::closedir);
  if (!processes) return 0;
  const long self = ::getpid();
  while (struct dirent* process = ::readdir(processes.get())) {
    char* end = nullptr;
    long pid = std::strtol(process->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == self) continue;
    std::string fds = std::string("/proc/") + process->d_name + "/fd";
    std::unique_ptr<DIR, int (*)(DIR*)> open(::opendir(fds.c_str()), ::closedir);
    if (!open) continue;
    while (struct dirent* fd = ::readdir(open.get())) {
      struct stat file {};
      if (fd->d_name[0] == '.' || ::stat((fds + "/" + fd->d_name).c_str(), &file) != 0) continue;
      if (file.st_dev == info.st_dev && file.st_ino == info.st_ino && IsRunning(pid)) return pid;
    }
  }
  return 0;
}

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
    if (kind == "FLOCK" && file == id) {
      long holder = std::strtol(pid.c_str(), nullptr, 10);
      if (IsRunning(holder)) return holder;
      break;
    }
  }
  return ProcessWithFileOpen(info);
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
    error = WithReason(text(ConsoleText::LockUnusable), {path}, std::strerror(openError));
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
      error = WithReason(text(ConsoleText::LockUnusable), {path}, std::strerror(reason));
    }
    return false;
  }
  // The descriptor stays open, and the lock with it, until the process ends.
  lock_descriptor = fd;
  return true;
}
