// A run as root works from the distribution as it was checked: the process
// that was started holds the installer lock, checks the tree, and either
// keeps its top directory open and works in it through that descriptor,
// or, where the tree could still change after the check, makes root's copy
// of it (distribution/RunPlace.h); then it waits while a child runs the
// front end there, keeps the capture file and removes the copy, whatever
// ended the child.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lang/Language.h"

// Names the distribution's own directory for dravik-wizard started from a
// copy, so that what it says names that directory too (text/ShownPath.h).
inline constexpr const char* kShownDirectoryVariable = "DRAVIK_SETUP_DISTRIBUTION";

// Where the capture file of the last run as root is kept.
std::string KeptCaptureFile();

// Run by root, before anything of the distribution is read. Removes from
// the process's environment the locale, terminal and time zone values that
// commands would not get, and the C library's search paths
// (shell/CommandEnvironment.h). Then takes the lock, removes copies left by
// a run that was killed outright, checks the directories above
// `programDir`, opens the distribution's directory and checks the tree
// below that descriptor, copies it when it must (after checking the space
// for the copy), checks SHA256SUMS where the run will read, holds that
// directory (text/HeldDirectory.h) and starts the child. In the child,
// returns nothing, with `programDir` set to the directory it works in (the
// distribution's own, or the copy) and that directory held; in the process
// that was started, returns the status to end with (the child's;
// kExitCannotWork after printing the line of a refusal). In dravik-wizard
// handed over by such a run, holds the directory handed over and returns
// nothing. `languages` are the language files the run will read, in order:
// a refusal after the tree passed the rule is worded from them, and so is
// the line that says another run holds the lock when the tree passes.
std::optional<int> EnterCheckedDistribution(std::string& programDir, char** environment,
                                            const std::vector<Language>& languages);
