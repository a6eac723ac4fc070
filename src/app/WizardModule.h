// The wizard, with the toolkit it needs, lies in a module beside the
// executable and is loaded only when the wizard starts. Loading the toolkit's
// libraries costs about as much as starting a dozen commands; the console
// dialogue and the uninstaller do without them.
#pragma once

#include "engine/InstallerState.h"

inline constexpr const char* kWizardModuleName = "dravik-wizard.so";

// The module's entry: SetShellEnvironment(environment), then RunWizard.
extern "C" int DravikRunWizard(InstallerState& state, int argc, char** argv, char** environment);

// Loads programDir + "/dravik-wizard.so" and runs the wizard from it. When the
// module cannot be loaded it writes one line naming it and ends the process
// with kExitCannotWork.
int RunWizardModule(InstallerState& state, int argc, char** argv, char** environment);
