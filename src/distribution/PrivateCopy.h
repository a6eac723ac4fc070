// Root's private copy of the distribution: checked whole with the tree rule
// as it is read, written where only root can reach, and the only place from
// which a root run reads companion files and runs commands. What another
// user changes in the distribution meanwhile is never read.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "distribution/DistributionTree.h"

// The copies' names in the private directory: "copy." and six characters.
inline constexpr const char* kCopyPrefix = "copy.";

// Copies the tree at `sourceDir` (every entry passing WalkDistributionTree
// with `rule`, the first problem refused) into a new directory below
// `privateDir`, root's own (distribution/PrivateDirectory.h): files with
// their contents and modes, directories, links as links. On success the
// copy's path; otherwise nothing, with `error` set to the line to print
// (and no copy left behind).
std::optional<std::string> MakePrivateCopy(const std::string& sourceDir, const std::string& privateDir,
                                           const TreeRule& rule, std::string& error);

// Removes a copy and everything in it; links are removed, not followed.
void RemovePrivateCopy(const std::string& copyDir);

// Removes every copy left in `privateDir` by a run that could not remove
// its own (killed outright). Only while holding the installer lock.
void RemoveStaleCopies(const std::string& privateDir);

// Whether `programDir` is a copy directly below `privateDir`.
bool IsPrivateCopy(const std::string& programDir, const std::string& privateDir);
