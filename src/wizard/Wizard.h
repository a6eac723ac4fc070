// The graphical wizard.
#pragma once

#include "engine/InstallerState.h"

// Initialises the toolkit and opens its display; false when there is no
// display or it refuses the connection (then nothing of the toolkit may be
// used). The toolkit takes its own options (--display and the like) out of
// the argument vector.
bool OpenWizardDisplay(int& argc, char**& argv);

// Builds the wizard window and runs the toolkit's main loop; returns the
// process's exit status when the loop has ended.
int RunWizard(InstallerState& state, int argc, char** argv);
