#include "wizard/Wizard.h"

#include "text/Process.h"

// Placeholder until the wizard is built.
int RunWizard(InstallerState&, int, char**) { return kExitOk; }
