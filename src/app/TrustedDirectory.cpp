/*
 * Decides whether root may work in the program directory, going from the outside in: the
 * directories above it, then the tree, then the capture file. Each step returns at its first
 * problem, so a later step relies on the earlier ones having passed.
 */
#include "app/TrustedDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "distribution/DistributionTree.h"

std::optional<std::string> CheckProgramDirectory(const std::string& programDir,
                                                 const std::vector<uid_t>& trusted) {
  if (std::optional<std::string> problem = CheckParentDirectories(programDir, trusted)) {
    return problem;
  }
  TreeRule rule;
  rule.owners = trusted;
  std::vector<TreeProblem> problems = WalkDistributionTree(programDir, rule, true);
  if (!problems.empty()) return TreeProblemLine(programDir, problems.front());

  // The capture file: the installer reads back what the commands wrote there,
  // and the shell writes it through whatever the name points to.
  std::string capture = programDir + "/" + kRunCaptureName;
  // lstat looks at the name itself, so a symbolic link shows as a link and not as the file it
  // leads to.
  struct stat captureInfo {};
  if (::lstat(capture.c_str(), &captureInfo) == 0) {
    if (!S_ISREG(captureInfo.st_mode) || captureInfo.st_nlink != 1) {
      return "Error: " + capture +
             " is not a plain file of its own (a directory, a link, a FIFO or a device); "
             "remove it first.";
    }
    // Root passes the permission bits, but a read-only file system still fails here.
    if (::access(capture.c_str(), W_OK) != 0) {
      return "Error: cannot write the capture file " + capture + ": " + std::strerror(errno) +
             "; install from a directory where root can write.";
    }
  } else if (::access(programDir.c_str(), W_OK) != 0) {
    return "Error: cannot write the capture file " + capture + ": " + std::strerror(errno) +
           "; install from a directory where root can write.";
  }
  return std::nullopt;
}
