#include "app/WizardProgram.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/InstallerLock.h"
#include "text/Process.h"
#include "text/ShownPath.h"

int StartWizardProgram(const std::string& programDir, char** argv, char** environment,
                       bool sumsChecked) {
  std::string path = programDir + "/" + kWizardProgramName;
  std::vector<char*> handedOver;
  for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strcmp(*entry, kSumsCheckedEntry) != 0) handedOver.push_back(*entry);
  }
  std::string checked = kSumsCheckedEntry;
  if (sumsChecked) handedOver.push_back(checked.data());
  handedOver.push_back(nullptr);
  // The lock goes over with the process: its descriptor stays open across
  // this exec alone, and dravik-wizard makes it close-on-exec again at once.
  int lock = InstallerLockDescriptor();
  if (lock >= 0) ::fcntl(lock, F_SETFD, 0);
  ::execve(path.c_str(), argv, handedOver.data());
  if (lock >= 0) ::fcntl(lock, F_SETFD, FD_CLOEXEC);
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
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  // Kernels before 5.11: each open descriptor, as /proc lists them.
  if (DIR* open = ::opendir("/proc/self/fd")) {
    int own = ::dirfd(open);
    while (struct dirent* entry = ::readdir(open)) {
      int fd = std::atoi(entry->d_name);
      if (fd > 2 && fd != own) SetCloseOnExec(fd);
    }
    ::closedir(open);
    return;
  }
  // Without /proc: every number the process may use.
  struct rlimit limit {};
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
