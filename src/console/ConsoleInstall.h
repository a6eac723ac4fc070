// The console installation dialogue's install-list run.
#pragma once

#include "engine/InstallerState.h"
#include "engine/Runners.h"

// Runs the install list one command at a time, showing the destination of
// every copy or link. At the first failing command, or when the run is
// interrupted (engine/Interruption.h), it reports the command with its error
// output and runs the restore list, reporting every restore command that
// fails. Returns the exit status: kExitOk when every command succeeded,
// else kExitCommandFailed, or kExitIoError when the terminal went away.
int RunConsoleInstallList(const InstallerState& state);

// Writes the failure text, the command line and its error output.
void ReportFailedCommand(const MessageTables& messages, const CommandFailure& failure);

// Runs the restore list; reports each failing command; false when one failed.
bool RunRestoreReporting(const InstallerState& state);
