#include "check/CheckedFile.h"

#include <sys/stat.h>

#include "distribution/DistributionTree.h"

std::optional<FileProblem> CheckedFileProblem(const std::string& dir, const std::string& name) {
  struct stat info {};
  if (::stat((dir + "/" + name).c_str(), &info) != 0) {
    return FileProblem{true, ::lstat((dir + "/" + name).c_str(), &info) == 0, "missing or unreadable"};
  }
  if (!S_ISREG(info.st_mode)) return FileProblem{true, true, "not a regular file"};
  // A file larger than the whole distribution may be is refused with it.
  if (static_cast<std::uint64_t>(info.st_size) > kDistributionMaxBytes) {
    return FileProblem{false, true,
                       "is " + std::to_string(info.st_size) + " bytes, more than a whole distribution "
                       "may hold (" + std::to_string(kDistributionMaxBytes) + "); it is not read"};
  }
  return std::nullopt;
}

std::optional<FileProblem> OpenCheckedFile(const std::string& dir, const std::string& name,
                                           LineReader& reader) {
  if (std::optional<FileProblem> problem = CheckedFileProblem(dir, name)) return problem;
  if (!reader.Open(dir + "/" + name)) return FileProblem{true, true, "unreadable"};
  return std::nullopt;
}
