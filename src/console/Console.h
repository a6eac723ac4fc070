// The terminal front ends: the installation dialogue and the uninstaller.
#pragma once

#include "engine/InstallerState.h"

// Prepares the terminal layer; runs before anything else at start-up.
void InitialiseConsole();

// The console installation dialogue; returns the process's exit status.
int RunConsoleInstall(InstallerState& state);

// The console uninstaller; returns the process's exit status.
int RunConsoleUninstall(InstallerState& state);
