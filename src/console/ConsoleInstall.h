// The console installation dialogue's install-list run.
#pragma once

#include "engine/InstallerState.h"

// Runs the install list one command at a time, showing the destination of
// every copy or link. At the first failing command it reports the command,
// runs the restore list and returns false; true when every command succeeded.
bool RunConsoleInstallList(const InstallerState& state);
