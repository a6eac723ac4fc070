#include "check/CheckedFile.h"

#include <sys/stat.h>

namespace {

// Placeholder bound until the distribution's own limit is shared.
constexpr unsigned long long kMaxFileBytes = 64ull << 20;

}  // namespace

std::optional<FileProblem> CheckedFileProblem(const std::string& dir, const std::string& name) {
  struct stat info {};
  if (::stat((dir + "/" + name).c_str(), &info) != 0) {
    return FileProblem{true, ::lstat((dir + "/" + name).c_str(), &info) == 0, "missing or unreadable"};
  }
  if (!S_ISREG(info.st_mode)) return FileProblem{true, true, "not a regular file"};
  if (static_cast<unsigned long long>(info.st_size) > kMaxFileBytes) {
    return FileProblem{false, true, std::to_string(info.st_size) + " bytes, more than the " +
                                  std::to_string(kMaxFileBytes) +
                                  " that the installer accepts; not read"};
  }
  return std::nullopt;
}

std::optional<FileProblem> OpenCheckedFile(const std::string& dir, const std::string& name,
                                           LineReader& reader) {
  if (std::optional<FileProblem> problem = CheckedFileProblem(dir, name)) return problem;
  if (!reader.Open(dir + "/" + name)) return FileProblem{true, true, "unreadable"};
  return std::nullopt;
}
