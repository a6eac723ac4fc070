// The terminal front ends: the installation dialogue and the uninstaller.
#pragma once

#include "engine/InstallerState.h"

// Prepares the terminal layer; runs before anything else at start-up.
void InitialiseConsole();

// The console installation dialogue; returns the process's exit status.
int RunConsoleInstall(InstallerState& state);

// The console uninstaller; returns the process's exit status.
int RunConsoleUninstall(InstallerState& state);

// --status: says whether dravik is installed, which version, and each
// recorded entry that is no longer as the installation left it; returns
// 0 (installed and intact), 1 (installed, entries changed), 3 (not
// installed) or 2 (the record cannot be read: not root, or not trusted).
int RunConsoleStatus(const InstallerState& state);
