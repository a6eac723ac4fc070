/*
 * Keeps one directory's path and descriptor for the whole process and matches other paths against
 * it by their text alone.
 */
#include "text/HeldDirectory.h"

namespace {
std::string held_path;
int held_fd = -1;
}  // namespace

void HoldDirectory(const std::string& path, int fd) {
  held_path = path;
  held_fd = fd;
}

int HeldDirectoryFd() { return held_fd; }

const std::string& HeldDirectoryPath() { return held_path; }

std::optional<std::string> NameInHeldDirectory(const std::string& path) {
  if (held_fd < 0 || held_path.empty()) return std::nullopt;
  // The added slash keeps "/opt/dist2/a" from matching "/opt/dist"; the root already ends in one.
  std::string prefix = held_path == "/" ? "/" : held_path + "/";
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::string name = path.substr(prefix.size());
  if (name.find('/') != std::string::npos || name == "." || name == "..") return std::nullopt;
  return name;
}
