// The entry of the wizard module (built as dravik-wizard.so). The module
// carries its own copy of the code below the wizard, so it hands the
// environment on to its own shell runner.
#include "app/WizardModule.h"

#include "shell/RunShell.h"
#include "wizard/Wizard.h"

extern "C" __attribute__((visibility("default"))) int DravikRunWizard(InstallerState& state,
                                                                      int argc, char** argv,
                                                                      char** environment) {
  SetShellEnvironment(environment);
  return RunWizard(state, argc, argv);
}
