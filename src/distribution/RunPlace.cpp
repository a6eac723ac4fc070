/*
 * Surveys a tree in one walk and turns the findings into a choice between using it in place and
 * copying it. The survey fills the facts, the caller adds parentsRoots, and ChooseRunPlace returns
 * the first reason for a copy, or in place when none applies.
 */
#include "distribution/RunPlace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

#include "distribution/FileSystemTrust.h"

PlaceChoice ChooseRunPlace(const TreeSurvey& survey) {
  // The set is in ascending order, so {0xEF53, 0x65735546} passes ext4 first and then gives fuse
  // as the reason.
  for (unsigned long magic : survey.fileSystems) {
    FileSystemType type = FindFileSystemType(magic);
    if (!type.ownersEnforced) {
      return {RunPlace::Copy, "the file system " + type.name + " does not enforce its owners"};
    }
  }
  // An empty set passes the loop above without a test, so it needs its own refusal.
  if (survey.fileSystems.empty()) return {RunPlace::Copy, "its file system is not known"};
  if (!survey.everyEntryRoots) return {RunPlace::Copy, "not every entry belongs to root"};
  if (!survey.parentsRoots) return {RunPlace::Copy, "a directory above belongs to another user"};
  // The commands write their error output into their working directory.
  if (survey.readOnly) return {RunPlace::Copy, "its file system is read-only"};
  if (survey.captureInTheWay) return {RunPlace::Copy, "its stdout is not root's own file"};
  return {RunPlace::InPlace, {}};
}

// Counts are added to what `survey` already holds, so pass a fresh one for each walk.
std::vector<TreeProblem> SurveyDistributionTree(int topFd, const TreeRule& rule, TreeSurvey& survey) {
  std::set<dev_t> devices;
  bool unknownType = false;
  std::vector<TreeProblem> problems =
      WalkDistributionTree(topFd, rule, true, [&](const TreeEntry& entry) -> std::optional<std::string> {
        ++survey.entries;
        if (entry.info.st_uid != 0) survey.everyEntryRoots = false;
        if (S_ISREG(entry.info.st_mode)) survey.bytes += static_cast<std::uint64_t>(entry.info.st_size);
        // A mount below the top brings a file system of its own; a link
        // lies in a directory already seen.
        if (entry.fd >= 0 && devices.insert(entry.info.st_dev).second) {
          struct statfs system {};
          if (::fstatfs(entry.fd, &system) == 0) {
            survey.fileSystems.insert(static_cast<unsigned long>(system.f_type));
          } else {
            unknownType = true;
          }
        }
        return std::nullopt;
      });
  struct stat capture {};
  // A missing "stdout" makes fstatat fail and is not in the way. A link is judged itself, not its
  // target, and a second hard link gives st_nlink 2, which is.
  survey.captureInTheWay =
      ::fstatat(topFd, kRunCaptureName, &capture, AT_SYMLINK_NOFOLLOW) == 0 &&
      (!S_ISREG(capture.st_mode) || capture.st_nlink != 1 || capture.st_uid != 0);
  struct statvfs top {};
  // A failed fstatvfs counts as read-only, which leads to a copy.
  survey.readOnly = ::fstatvfs(topFd, &top) != 0 || (top.f_flag & ST_RDONLY) != 0;
  // A file system whose type cannot be read counts as one not trusted.
  if (unknownType) survey.fileSystems.insert(0);
  return problems;
}
