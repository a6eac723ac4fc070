// A run as root works from root's private copy of the distribution
// (distribution/PrivateCopy.h): the process that was started holds the
// installer lock, makes and checks the copy, and waits while a child runs
// the front end from it; then it keeps the capture file and removes the
// copy, whatever ended the child.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lang/Language.h"

// Names the distribution's own directory for dravik-wizard started from the
// copy, so that what it says names that directory too (text/ShownPath.h).
inline constexpr const char* kShownDirectoryVariable = "DRAVIK_SETUP_DISTRIBUTION";

// Where the capture file of the last run as root is kept.
std::string KeptCaptureFile();

// Run by root, before anything of the distribution is read. Removes from
// the process's environment the locale, terminal and time zone values that
// commands would not get, and the C library's search paths
// (shell/CommandEnvironment.h). Outside a copy:
// takes the lock, removes copies left by a run that was killed outright,
// checks the directories above `programDir`, copies the tree, checks
// SHA256SUMS in the copy and starts the child. In the child, returns
// nothing, with `programDir` set to the copy; in the process that was
// started, returns the status to end with (the child's; kExitCannotWork
// after printing the line of a refusal). From inside a copy
// (dravik-wizard handed over), returns nothing and changes nothing else.
// `languages` are the language files the run will read, in order: when
// another run holds the lock, the line that says so is worded from them,
// read from `programDir` only when its tree passes the rule.
std::optional<int> EnterPrivateCopy(std::string& programDir, char** environment,
                                    const std::vector<Language>& languages);
