// Keeps the record of an installation (recovery/InstallRecord.h) in step
// with the runs that install and uninstall, for both front ends.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/InstallerState.h"
#include "recovery/InstallRecord.h"

// After an installation succeeded (its list ran, and its commit, if any, is
// on the system), and again after each setup action: records the
// distribution's version and the entries the installation put in place, as
// they are now. In a transaction these are the entries its commits added or
// changed, and those of the previous record (a commit does not list an
// entry written again as it was); on the system itself, where the installer does not watch its
// commands, the absolute destinations of the install list's cp, install and
// ln commands (those not there after the list are left out). Empty when it
// was written, else why not.
std::string RecordInstallation(const InstallerState& state);

// After an uninstallation whose every command succeeded: the record goes.
void DropInstallationRecord();

// A recorded entry that is no longer as the installation left it.
struct ChangedRecordEntry {
  RecordedEntry recorded;
  std::optional<RecordedEntry> now;      // nothing: it is gone
  std::vector<std::string> differences;  // recovery/InstallRecord.h EntryDifferences
};

// What --status finds: the record (nothing when dravik is not installed),
// or why a record that is there cannot be read; and each recorded entry
// that changed since, in the record's order.
struct InstallationStatus {
  std::optional<InstallRecord> record;
  std::string error;
  std::vector<ChangedRecordEntry> changed;
};

// Reads the record and compares every entry it lists with the system now.
InstallationStatus ReadInstallationStatus();
