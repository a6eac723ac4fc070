/*
 * Loads the wizard's module and calls its entry, ending the process if either step fails.
 */
#include <dlfcn.h>

#include "app/WizardModule.h"
#include "text/Process.h"

int RunWizardModule(InstallerState& state, int argc, char** argv, char** environment) {
  std::string path = state.programDir + "/" + kWizardModuleName;
  // RTLD_NOW resolves every function at once, so a missing one fails here and not midway through
  // the wizard.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  void* entry = module != nullptr ? ::dlsym(module, "DravikRunWizard") : nullptr;
  if (entry == nullptr) {
    const char* reason = ::dlerror();
    WriteOut("Error: cannot load " + path + ": " + (reason != nullptr ? reason : "no entry") + "\n");
    EndProcess(kExitCannotWork);
  }
  return reinterpret_cast<decltype(&DravikRunWizard)>(entry)(state, argc, argv, environment);
}
