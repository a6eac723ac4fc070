/*
 * Swaps a leading directory of a path for another, both held in process-wide strings that each
 * SetShownDirectory call replaces.
 */
#include "text/ShownPath.h"

namespace {
std::string actual_directory;
std::string shown_directory;
}  // namespace

void SetShownDirectory(const std::string& actual, const std::string& shown) {
  actual_directory = actual;
  shown_directory = shown;
}

std::string ShownPath(const std::string& path) {
  if (actual_directory.empty() || path.compare(0, actual_directory.size(), actual_directory) != 0) {
    return path;
  }
  // A sibling that merely starts alike is left alone: with /a/b set, /a/bc stays and /a/b/c is
  // rewritten.
  if (path.size() > actual_directory.size() && path[actual_directory.size()] != '/') return path;
  return shown_directory + path.substr(actual_directory.size());
}

const std::string& ShownDirectory() { return shown_directory; }
