// The wizard's two working steps, free of any toolkit: the prerequisite check
// with the search for (and backup of) a previous installation, and the
// installation with its setup actions and restore. Each gives the rows that
// the wizard's lists show.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/InstallerState.h"

struct StepRow {
  std::string label;   // first cell
  bool ok;             // status cell: done/present, or failed/missing
  std::string detail;  // for a failed command: its error output, else empty
  bool skipped = false;  // a chosen setup action not run: the installation failed
};

struct PrerequisiteFilling {
  std::vector<StepRow> rows;
  bool allPresent = true;
  bool backupFailed = false;  // a backup command failed: nothing may be installed
  // The first of the three console texts that explain each missing
  // prerequisite, in the wizard's order.
  std::vector<std::size_t> missingExplanations;
  // The capture file could not be read: the check stopped there, and the
  // wizard ends the run (CaptureProblemLine, CaptureProblemStatus).
  CaptureProblem captureProblem = CaptureProblem::None;
};

// Probes the eleven prerequisites (CheckPrerequisite), then searches for a
// previous installation and, when one is found, sets previousInstallFound
// and runs the backup list. A failing backup command gives a failed row of
// its own, with its error output, after the backup row.
PrerequisiteFilling FillPrerequisiteRows(InstallerState& state);

struct InstallationOptions {
  bool makePppdSetUid = false;
  bool installIpScripts = false;
};

struct InstallationResult {
  std::vector<StepRow> rows;
  bool succeeded = true;  // every install command returned 0
  std::string failedCommand;   // the install command that failed, as the script gives it
  bool restoreFailed = false;  // a restore command failed after it
  std::string failedRestoreCommand;  // the first restore command that failed
  bool nothingChanged = false;  // it failed in a private view: nothing reached the system, no restore ran
  bool setupStepFailed = false;  // a chosen setup action failed
  // Why the run cannot go on, and nothing more was done; the wizard writes
  // it and ends the run: the script could not be read again (its line and
  // status), or a setup action's capture file could not be read.
  std::optional<RunStop> scriptProblem;
  CaptureProblem captureProblem = CaptureProblem::None;
};

// Reads the installation script again, runs the install list up to its first
// failing command, then the chosen setup actions, or, after a failure, the
// restore list instead (a failed installation leaves the previous state,
// found or not, and no privilege is given to a product that is not there:
// the chosen actions get rows marked skipped). Each
// failing restore command gets a failed row with its error output. When the
// installation is stopped from outside (engine/Interruption.h), the running
// command is waited for, the restore runs, and the process ends with
// StoppedExitStatus().
InstallationResult RunInstallation(InstallerState& state, InstallationOptions options);
