// The graphical wizard.
#pragma once

#include "engine/InstallerState.h"

// Builds the wizard window and runs the toolkit's main loop; returns the
// process's exit status when the loop has ended.
int RunWizard(InstallerState& state, int argc, char** argv);
