// Where a run as root reads the distribution and runs its commands: in the
// checked tree itself, held open since the check, or in root's copy of it.
// Once the tree rule has passed, a tree whose every entry is root's, below
// directories that only root can change, on file systems whose owners the
// kernel enforces, cannot be changed by anybody but root: reading it
// through the descriptors held from the check is as good as a copy, and
// costs neither the time nor the space of one.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "distribution/DistributionTree.h"

// What the check of a tree found beside its problems.
struct TreeSurvey {
  bool everyEntryRoots = true;  // every entry, links included, belongs to root
  bool parentsRoots = true;     // only root can change the directories above
  bool readOnly = false;        // the top's file system is mounted read-only
  // A "stdout" at the top (left out of the walk) that is not root's regular
  // file of one name: the commands' error output cannot go there.
  bool captureInTheWay = false;
  std::set<unsigned long> fileSystems;  // fstatfs types of every file system the tree spans
  std::uint64_t bytes = 0;      // file content, as the files' sizes say
  std::size_t entries = 0;      // files, directories and links, the top included
};

enum class RunPlace {
  InPlace,  // the checked tree, through its held descriptor
  Copy,     // root's copy of it
};

struct PlaceChoice {
  RunPlace place = RunPlace::Copy;
  // Why a copy is needed, for the record: "the file system fuse does not
  // enforce its owners", "files/dravik belongs to user 1000"...; empty in place.
  std::string reason;
};

// The place for a tree that passed the rule.
PlaceChoice ChooseRunPlace(const TreeSurvey& survey);

// Walks the tree below the open directory `topFd` with `rule`, as
// WalkDistributionTree does (first problem only), and fills `survey` from
// every entry that passed. `survey.parentsRoots` is the caller's to set.
std::vector<TreeProblem> SurveyDistributionTree(int topFd, const TreeRule& rule, TreeSurvey& survey);
