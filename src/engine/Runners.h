// Running the command lists of the installation script.
#pragma once

#include <string>
#include <string_view>

#include "engine/InstallerState.h"

// Appended to every list command so that its error output lands in the
// capture file.
inline constexpr std::string_view ErrorCaptureSuffix = " 2> ./stdout";

// The command line run for a list entry: the entry, whole, then the suffix.
std::string WithErrorCapture(const ShortText& entry);

// Each runs its list in order and judges nothing; a failing command does not
// stop the run.
void RunBackupList(const InstallerState& state);
void RunRestoreList(const InstallerState& state);
// Runs the clean-up list, then removes the capture file.
void RunCleanUpList(const InstallerState& state);
