/*
 * Builds a copy of a distribution tree in a fresh directory and removes such copies again.
 * MakePrivateCopy writes the entries from inside the tree walk: a regular file is read through the
 * descriptor the walk hands over, not opened again by its path. A failure it reports once the new
 * directory exists goes through RemovePrivateCopy first, and the sweep for leftover copies uses
 * the same removal.
 */
#include "distribution/PrivateCopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "distribution/PrivateDirectory.h"

namespace {

// Copies the open regular file `from` to the new file `to` (relative to
// `copyFd`), with the source's mode.
std::optional<std::string> CopyFile(int from, int copyFd, const std::string& to, mode_t mode) {
  // O_EXCL turns a name that already exists, even a dangling link, into an error instead of
  // writing through it. Mode 0600 holds until the content is complete.
  int out = ::openat(copyFd, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     0600);
  if (out < 0) return std::string("cannot be copied: ") + std::strerror(errno);
  std::optional<std::string> failed;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      failed = std::string("cannot be read: ") + std::strerror(errno);
      break;
    }
    if (got == 0) break;
    // A write may take less than asked: if 40960 of 65536 bytes go out, the next round starts at
    // buffer + 40960 with 24576 left. The break on an error leaves only this loop, so `failed` is
    // tested again below.
    for (ssize_t put = 0; put < got;) {
      ssize_t wrote = ::write(out, buffer + put, static_cast<std::size_t>(got - put));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0) {
        failed = std::string("cannot be copied: ") + std::strerror(errno);
        break;
      }
      put += wrote;
    }
    if (failed) break;
  }
  // The mask drops write permission for group and others: a source of 0664 becomes 0644. Unlike
  // the mode given to openat, this one is not cut by the umask.
  if (!failed && ::fchmod(out, mode & 07755) != 0) {
    failed = std::string("cannot be copied: ") + std::strerror(errno);
  }
  // Runs after a failure too, so the descriptor is not leaked. Some file systems report a write
  // error only at close; an earlier message is kept.
  if (::close(out) != 0 && !failed) failed = std::string("cannot be copied: ") + std::strerror(errno);
  return failed;
}

}  // namespace

int OpenCopyDirectory(std::string& error, const std::string& path) {
  // mkdir makes one level only, so the parent is created and checked first. A path without a
  // slash, or directly below "/", skips that step.
  std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    int parent = OpenPrivateDirectory(error, path.substr(0, slash));
    if (parent < 0) return -1;
    ::close(parent);
  }
  return OpenPrivateDirectory(error, path);
}

std::uint64_t CopySpaceNeeded(std::uint64_t bytes, std::size_t entries) {
  // For 10000 bytes in 5 entries this gives 10000 + 20480 = 30480.
  return bytes + static_cast<std::uint64_t>(entries) * 4096;
}

std::optional<std::uint64_t> FreeSpace(int directoryFd) {
  struct statvfs space {};
  if (::fstatvfs(directoryFd, &space) != 0) return std::nullopt;
  // f_bavail counts in units of f_frsize, not f_bsize, and leaves out blocks reserved for
  // privileged users.
  return static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
}

std::optional<std::string> MakePrivateCopy(int sourceFd, const std::string& sourceDir,
                                           const std::string& copyRoot, const TreeRule& rule,
                                           std::string& error) {
  std::string pattern = copyRoot + "/" + kCopyPrefix + "XXXXXX";
  // mkdtemp replaces the X's in `pattern` itself, so afterwards the string holds the real path;
  // the directory it makes has mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr) {
    error = "Error: cannot create a copy of the distribution in " + copyRoot + ": " +
            std::strerror(errno) + ".";
    return std::nullopt;
  }
  const std::string copyDir = pattern;
  int copyFd = ::open(copyDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (copyFd < 0) {
    error = "Error: cannot open the copy " + copyDir + ": " + std::strerror(errno) + ".";
    RemovePrivateCopy(copyDir);
    return std::nullopt;
  }
  std::vector<std::pair<std::string, mode_t>> directoryModes;
  std::vector<TreeProblem> problems = WalkDistributionTree(
      sourceFd, rule, true, [copyFd, &directoryModes](const TreeEntry& entry) -> std::optional<std::string> {
        // The top already exists as the copy directory, so there is nothing to create.
        if (entry.path == ".") {
          directoryModes.emplace_back(".", entry.info.st_mode);
          return std::nullopt;
        }
        if (S_ISLNK(entry.info.st_mode)) {
          if (::symlinkat(entry.linkTarget.c_str(), copyFd, entry.path.c_str()) != 0) {
            return std::string("cannot be copied: ") + std::strerror(errno);
          }
          return std::nullopt;
        }
        if (S_ISDIR(entry.info.st_mode)) {
          // Needs the parent to be in the copy already, so the walk must report a directory before
          // what lies in it.
          if (::mkdirat(copyFd, entry.path.c_str(), 0700) != 0) {
            return std::string("cannot be copied: ") + std::strerror(errno);
          }
          directoryModes.emplace_back(entry.path, entry.info.st_mode);
          return std::nullopt;
        }
        return CopyFile(entry.fd, copyFd, entry.path, entry.info.st_mode);
      });
  if (!problems.empty()) {
    ::close(copyFd);
    error = TreeProblemLine(sourceDir, problems.front());
    RemovePrivateCopy(copyDir);
    return std::nullopt;
  }
  // Directories get their modes last, so that none kept root out while it
  // was filled; the top stays root's alone.
  for (const auto& [path, mode] : directoryModes) {
    // Special bits go as well as foreign write permission: 02775 becomes 0755.
    if (path != ".") ::fchmodat(copyFd, path.c_str(), mode & 0755, 0);
  }
  ::close(copyFd);
  return copyDir;
}

void RemovePrivateCopy(const std::string& copyDir) {
  std::error_code ignored;
  std::filesystem::remove_all(copyDir, ignored);
}

void RemoveStaleCopies(const std::string& copyRoot) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(copyRoot.c_str()), ::closedir);
  if (!dir) return;
  // Names are gathered before the first removal, so the directory does not change while readdir is
  // going through it.
  std::vector<std::string> stale;
  while (struct dirent* entry = ::readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name.rfind(kCopyPrefix, 0) == 0) stale.push_back(copyRoot + "/" + name);
  }
  for (const std::string& path : stale) RemovePrivateCopy(path);
}
