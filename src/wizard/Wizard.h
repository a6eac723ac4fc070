// The graphical wizard.
#pragma once

#include "engine/InstallerState.h"

// Initialises the toolkit and opens its display; false when there is no
// display or it refuses the connection (then nothing of the toolkit may be
// used). The toolkit takes its own options (--display and the like) out of
// the argument vector.
bool OpenWizardDisplay(int& argc, char**& argv);

// From now on a lost display ends the process with kExitIoError, and during
// an installation only after its running command and the restore (instead
// of the toolkit's immediate exit).
void EndOnLostDisplay();

// Builds the wizard window and runs the toolkit's main loop; returns the
// process's exit status when the loop has ended.
int RunWizard(InstallerState& state, int argc, char** argv);
