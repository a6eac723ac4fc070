// Root's copy of the distribution, for a run whose tree could change after
// its check (distribution/RunPlace.h): checked whole with the tree rule as
// it is read, written on disk in a directory only root can reach, and the
// only place from which that run reads companion files and runs commands.
// What another user changes in the distribution meanwhile is never read.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "distribution/DistributionTree.h"

// Where copies are made: on disk, in root's own state directory (a copy
// may be as large as the distribution; memory is no place for it).
inline constexpr const char* kStateDirectory = "/var/lib/dravik-setup";
inline constexpr const char* kCopyDirectory = "/var/lib/dravik-setup/copy";

// The copies' names in the copy directory: "copy." and six characters.
inline constexpr const char* kCopyPrefix = "copy.";

// Opens kCopyDirectory (or `path`), creating it and its parent, root's with
// mode 0700, when missing (distribution/PrivateDirectory.h). -1, with
// `error` set to the line to print, when either is not root's own.
int OpenCopyDirectory(std::string& error, const std::string& path = kCopyDirectory);

// The space a copy of `bytes` of file content in `entries` entries takes:
// the content, and a block for each entry.
std::uint64_t CopySpaceNeeded(std::uint64_t bytes, std::size_t entries);

// The space free for root in the file system of the open `directoryFd`;
// nothing when it cannot be read.
std::optional<std::uint64_t> FreeSpace(int directoryFd);

// Copies the tree below the open directory `sourceFd` (every entry passing
// WalkDistributionTree with `rule`, the first problem refused; problems are
// named below `sourceDir`) into a new directory below `copyRoot`, root's
// own: files with their contents and modes, directories, links as links.
// On success the copy's path; otherwise nothing, with `error` set to the
// line to print (and no copy left behind).
std::optional<std::string> MakePrivateCopy(int sourceFd, const std::string& sourceDir,
                                           const std::string& copyRoot, const TreeRule& rule,
                                           std::string& error);

// Removes a copy and everything in it; links are removed, not followed.
void RemovePrivateCopy(const std::string& copyDir);

// Removes every copy left in `copyRoot` by a run that could not remove its
// own (killed outright). Only while holding the installer lock.
void RemoveStaleCopies(const std::string& copyRoot);
