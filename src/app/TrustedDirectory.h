// Whether the program directory can be trusted with root's hands, where the
// installer works in it (distribution/DistributionTree.h has the rule).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// Checks, before anything runs as root: every directory above the program
// directory (CheckParentDirectories), the whole tree below it
// (WalkDistributionTree, owned by root or a trusted owner), and that the
// capture file "stdout" is absent or a regular file with one name that can
// be written. Returns the one line to print for the first problem found, or
// nothing.
std::optional<std::string> CheckProgramDirectory(const std::string& programDir,
                                                 const std::vector<uid_t>& trustedOwners);
