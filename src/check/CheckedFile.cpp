#include "check/CheckedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "distribution/DistributionTree.h"
#include "text/RegularFile.h"

namespace {

constexpr const char* kLinkText = "is a symbolic link; it is not read";

// Opens `name` in the directory `dir` as the installer run as root takes a
// companion file: the name itself, never a link (not even one inside the
// tree: the installer refuses those), a regular file only, without waiting on
// a FIFO, and within the size of a whole distribution. The descriptor, or -1
// with the problem.
int OpenChecked(const std::string& dir, const std::string& name, std::optional<FileProblem>& problem) {
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  if (dirFd < 0) {
    problem = FileProblem{true, false, "missing or unreadable"};
    return -1;
  }
  struct stat info {};
  int fd = OpenRegularFile(name, O_NOFOLLOW, &info, dirFd);
  int openError = errno;
  struct stat entry {};
  bool exists = ::fstatat(dirFd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
  ::close(dirFd);
  if (fd < 0) {
    if (openError == ELOOP || (exists && S_ISLNK(entry.st_mode))) {
      problem = FileProblem{false, true, kLinkText};
    } else if (openError == EINVAL) {
      problem = FileProblem{true, true, "not a regular file"};
    } else {
      problem = FileProblem{true, exists, "missing or unreadable"};
    }
    return -1;
  }
  // A companion file is a text or a small picture: one larger than the
  // check reads whole is no such file, and is not read.
  if (static_cast<std::uint64_t>(info.st_size) > kDistributionMaxBytes) {
    ::close(fd);
    problem = FileProblem{false, true,
                          "is " + std::to_string(info.st_size) +
                              " bytes, more than the check reads of one file (" +
                              std::to_string(kDistributionMaxBytes) + "); it is not read"};
    return -1;
  }
  problem.reset();
  return fd;
}

}  // namespace

std::optional<FileProblem> CheckedFileProblem(const std::string& dir, const std::string& name) {
  std::optional<FileProblem> problem;
  int fd = OpenChecked(dir, name, problem);
  if (fd >= 0) ::close(fd);
  return problem;
}

std::optional<FileProblem> OpenCheckedFile(const std::string& dir, const std::string& name,
                                           LineReader& reader) {
  std::optional<FileProblem> problem;
  int fd = OpenChecked(dir, name, problem);
  if (fd >= 0) reader.Adopt(fd, dir + "/" + name);
  return problem;
}
