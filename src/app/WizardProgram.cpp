/*
 * Hands the run over to another program by exec and takes it up on the other side. What exec would
 * lose travels as environment entries and as descriptors left open; the started program can read
 * the entries back with SumsCheckedBeforeHandOver and HandedOverDirectory. The descriptors have to
 * be marked close-on-exec again before any command starts, or a child would keep the lock's open
 * file.
 */
#include "app/WizardProgram.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/InstallerLock.h"
#include "text/Process.h"
#include "text/HeldDirectory.h"
#include "text/ShownPath.h"

int StartWizardProgram(const std::string& programDir, char** argv, char** environment,
                       bool sumsChecked) {
  std::string path = programDir + "/" + kWizardProgramName;
  // Holds pointers only, so `checked` and `heldEntry` are declared at function level to outlive
  // the blocks that fill them, up to the exec.
  std::vector<char*> handedOver;
  for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    // A marker already in the environment is left out, so that only `sumsChecked` decides whether
    // the new program sees one.
    if (std::strcmp(*entry, kSumsCheckedEntry) != 0) handedOver.push_back(*entry);
  }
  std::string checked = kSumsCheckedEntry;
  if (sumsChecked) handedOver.push_back(checked.data());
  // The lock goes over with the process: its descriptor stays open across
  // this exec alone, and dravik-wizard makes it close-on-exec again at once;
  // so does the held directory, with it.
  int lock = InstallerLockDescriptor();
  int held = HeldDirectoryFd();
  std::string heldEntry;
  if (lock >= 0 && held >= 0) {
    heldEntry = std::string(kHeldEntryName) + "=" + std::to_string(held) + "," + std::to_string(lock);
    handedOver.push_back(heldEntry.data());
    ::fcntl(held, F_SETFD, 0);
  }
  handedOver.push_back(nullptr);
  if (lock >= 0) ::fcntl(lock, F_SETFD, 0);
  if (held >= 0) {
    ::syscall(SYS_execveat, held, kWizardProgramName, argv, handedOver.data(), AT_SYMLINK_NOFOLLOW);
  } else {
    ::execve(path.c_str(), argv, handedOver.data());
  }
  // Reached only when the exec failed: this process goes on, and its descriptors must not leak
  // into a later one.
  if (lock >= 0) ::fcntl(lock, F_SETFD, FD_CLOEXEC);
  if (held >= 0) ::fcntl(held, F_SETFD, FD_CLOEXEC);
  WriteOut("Error: cannot start " + ShownPath(path) + ": " + std::strerror(errno) + "\n");
  return kExitCannotWork;
}

namespace {

void SetCloseOnExec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace

void CloseInheritedDescriptorsOnExec() {
#if defined(SYS_close_range) && defined(CLOSE_RANGE_CLOEXEC)
  // Marks every descriptor from 3 up without closing it, so the lock stays held and usable here.
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  // Kernels before 5.11: each open descriptor, as /proc lists them.
  if (DIR* open = ::opendir("/proc/self/fd")) {
    int own = ::dirfd(open);
    while (struct dirent* entry = ::readdir(open)) {
      int fd = std::atoi(entry->d_name);
      // "." and ".." read as 0 and drop out with the standard streams; the listing's own
      // descriptor is closed below.
      if (fd > 2 && fd != own) SetCloseOnExec(fd);
    }
    ::closedir(open);
    return;
  }
  // Without /proc: every number the process may use.
  struct rlimit limit {};
  // A limit of 1024 tries 3 to 1023. A huge limit is cut to 1048576, and an unknown or unlimited
  // one counts as 65536, to keep the loop short.
  int last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                 ? static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20))
                 : 1 << 16;
  for (int fd = 3; fd < last; ++fd) SetCloseOnExec(fd);
}

bool SumsCheckedBeforeHandOver(char** environment) {
  for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strcmp(*entry, kSumsCheckedEntry) == 0) return true;
  }
  return false;
}

int HandedOverDirectory(char** environment, const std::string& lockDirectory) {
  const std::size_t length = std::strlen(kHeldEntryName);
  const char* value = nullptr;
  for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    // The "=" check keeps out a longer name that merely begins the same way.
    if (std::strncmp(*entry, kHeldEntryName, length) == 0 && (*entry)[length] == '=') {
      value = *entry + length + 1;
      break;
    }
  }
  int held = -1, lock = -1;
  char end = 0;
  // The %c catches anything after the second number: "5,3" converts two values and passes, "5,3x"
  // converts three and "5" one, and both are refused. Numbers below 3 are the standard streams.
  if (value == nullptr || std::sscanf(value, "%d,%d%c", &held, &lock, &end) != 2 || held < 3 || lock < 3) {
    return -1;
  }
  struct stat directory {}, lockFile {}, rootsLock {};
  if (::fstat(held, &directory) != 0 || !S_ISDIR(directory.st_mode) || ::fstat(lock, &lockFile) != 0) {
    return -1;
  }
  std::string error;
  int lockDirectoryFd = OpenPrivateDirectory(error, lockDirectory);
  if (lockDirectoryFd < 0) return -1;
  // Device and inode together identify a file whatever its name, so this holds only if the
  // descriptor is open on the very lock file in `lockDirectory`; a link in its place is not
  // followed.
  bool same = ::fstatat(lockDirectoryFd, kInstallerLockName, &rootsLock, AT_SYMLINK_NOFOLLOW) == 0 &&
              S_ISREG(rootsLock.st_mode) && rootsLock.st_dev == lockFile.st_dev &&
              rootsLock.st_ino == lockFile.st_ino;
  ::close(lockDirectoryFd);
  // The lock is taken on the open file: the descriptor handed over holds it
  // already, and taking it again through it succeeds at once.
  if (!same || ::flock(lock, LOCK_EX | LOCK_NB) != 0) return -1;
  return held;
}
