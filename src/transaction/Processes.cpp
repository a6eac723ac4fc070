/*
 * Walks /proc to answer two questions about other processes: which regular files they hold open
 * for writing, and which of them share a given mount namespace. Both walks take the pids from the
 * numeric names in /proc and leave out the calling process. Processes may exit while a walk is
 * under way, so an entry that cannot be examined is passed over and the walk goes on.
 */
#include "transaction/Processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The numeric entries of the directory `path`.
std::vector<long> Numbers(const std::string& path) {
  std::vector<long> numbers;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return numbers;
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    long number = std::strtol(entry->d_name, &end, 10);
    // A name counts only when strtol consumes all of it: "4021" is kept, "12ab", "self" and ".."
    // are not.
    if (end != entry->d_name && *end == '\0') numbers.push_back(number);
  }
  ::closedir(dir);
  return numbers;
}

std::string ProgramOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(file, name);
  return name;
}

// The access mode the descriptor was opened with, from its fdinfo "flags:"
// line (octal); -1 when it cannot be read.
int AccessMode(const std::string& fdinfo) {
  std::ifstream file(fdinfo);
  std::string line;
  while (std::getline(file, line)) {
    // With the line "flags: 0100001" the octal value masked with O_ACCMODE gives 1, which is
    // O_WRONLY.
    if (line.rfind("flags:", 0) == 0) return static_cast<int>(std::strtol(line.c_str() + 6, nullptr, 8) & O_ACCMODE);
  }
  return -1;
}

}  // namespace

OpenForWriting FilesOpenForWriting() {
  OpenForWriting writers;
  const pid_t self = ::getpid();
  for (long number : Numbers("/proc")) {
    const pid_t pid = static_cast<pid_t>(number);
    if (pid == self) continue;
    const std::string process = "/proc/" + std::to_string(pid);
    for (long fd : Numbers(process + "/fd")) {
      const std::string name = std::to_string(fd);
      struct stat info {};
      // stat follows the /proc link to the open file itself, so the device and inode are right
      // even after the file was renamed or unlinked.
      if (::stat((process + "/fd/" + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
      int mode = AccessMode(process + "/fdinfo/" + name);
      if (mode != O_WRONLY && mode != O_RDWR) continue;
      writers.emplace(std::make_pair(info.st_dev, info.st_ino), ProcessName{pid, ProgramOf(pid)});
    }
  }
  return writers;
}

std::vector<ProcessName> ProcessesInMountNamespace(int mountNamespace, pid_t except) {
  std::vector<ProcessName> found;
  struct stat space {};
  if (::fstat(mountNamespace, &space) != 0) return found;
  for (long number : Numbers("/proc")) {
    const pid_t pid = static_cast<pid_t>(number);
    if (pid == except || pid == ::getpid()) continue;
    struct stat info {};
    if (::stat(("/proc/" + std::to_string(pid) + "/ns/mnt").c_str(), &info) != 0) continue;
    // An inode number is unique only within its device, so both must match for the namespaces to
    // be the same.
    if (info.st_dev == space.st_dev && info.st_ino == space.st_ino) found.push_back({pid, ProgramOf(pid)});
  }
  return found;
}
