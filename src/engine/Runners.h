// Running the command lists of the installation script.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/InstallerState.h"

// Appended to every list command so that its error output lands in the
// capture file.
inline constexpr std::string_view ErrorCaptureSuffix = " 2> ./stdout";

// The command line run for a list entry: the entry, whole, then the suffix.
std::string WithErrorCapture(const ShortText& entry);

// A list command that failed, with what it wrote to its error output.
struct CommandFailure {
  std::string entry;        // the command line as the script gives it
  WaitStatus status = 0;    // its wait status
  std::string errorOutput;  // CaptureExcerpt of the capture file after it ran
};


// CaptureExcerpt of the run's capture file, cut with the language's note.
std::string CaptureExcerpt(const InstallerState& state);

// Runs the backup list and stops at its first failing command: a previous
// installation that could not be saved must not be overwritten. That command
// is returned; nothing when every command succeeded.
std::optional<CommandFailure> RunBackupList(const InstallerState& state);

// Runs every command of the restore list, failing or not, in a transaction
// of its own (any transaction still running is thrown away first), then
// commits what they did; returns the commands that failed, in order, and a
// failed commit as a failure of the step "Applying the changes". `notice`
// gets the transaction's line, if any (engine/ListTransaction.h).
std::vector<CommandFailure> RunRestoreList(const InstallerState& state, std::string* notice = nullptr);

// Runs every command of the clean-up list, failing or not; returns those
// that failed, in order. The capture file is removed after a clean-up in
// which nothing failed, and kept (with the last failure's output) otherwise.
std::vector<CommandFailure> RunCleanUpList(const InstallerState& state);

// How the install list ended.
struct InstallListOutcome {
  std::optional<CommandFailure> failure;  // the failing command
  bool stopped = false;                   // stopped from outside (engine/Interruption.h)
  std::string lastEntry;                  // the command that ran last
  bool Succeeded() const { return !failure && !stopped; }
};

// Runs the install list one command at a time, each with its error output
// captured, up to the first command that fails. `afterCommand` hears each
// entry and whether it succeeded, right after it ran. When a stop is
// requested (engine/Interruption.h), the running command is waited for and
// the list ends there. Run it under an InterruptionGuard.
InstallListOutcome RunInstallList(const InstallerState& state,
                                  const std::function<void(const ShortText&, bool)>& afterCommand);
