// dravik-setup: installs, backs up, restores and uninstalls the dravik
// product by running the command lines of Install.conf.
#include <unistd.h>

#include "app/StartUp.h"
#include "app/WizardProgram.h"
#include "console/Console.h"
#include "engine/InstallerState.h"
#include "shell/RunShell.h"
#include "text/Process.h"
#ifdef DRAVIK_WIZARD_PROGRAM
#include "wizard/Wizard.h"
#endif

namespace {
// The one record of the run.
InstallerState installer_state;
}  // namespace

int main(int argc, char** argv, char** envp) {
  InstallerState& state = installer_state;
  InitialiseConsole();
  SetShellEnvironment(envp);
  state.previousInstallFound = false;
  state.programDir = LocateProgramDir(argc > 0 ? argv[0] : nullptr);
  // Commands write "./stdout" and name the distribution's files relative to
  // the working directory; the installer reads them beside itself. Working in
  // the program directory makes both the same files.
  if (::chdir(state.programDir.c_str()) != 0) {
    WriteOut("Error: cannot work in " + state.programDir + "\n");
    return kExitCannotWork;
  }
  CommandLineChoice choice = ReadCommandLine(argc, argv);
#ifndef DRAVIK_WIZARD_PROGRAM
  // The wizard is dravik-wizard's: it starts over with the same arguments
  // and environment and does all of the start-up below itself.
  if (choice.frontEnd == FrontEnd::Wizard) return StartWizardProgram(state.programDir, argv, envp);
#endif

  state.langValue = LangValueFrom(envp);
  LoadLanguage(state.messages, state.programDir, LanguageFromLang(state.langValue));
  if (choice.loadHungarian) LoadLanguage(state.messages, state.programDir, Language::Hungarian);
  if (choice.loadEnglish) LoadLanguage(state.messages, state.programDir, Language::English);

  switch (choice.frontEnd) {
    case FrontEnd::Uninstall:
      LoadInstallScript(state.script, state.programDir);
      return RunConsoleUninstall(state);
    case FrontEnd::Console:
      return RunConsoleInstall(state);
    case FrontEnd::Wizard:
#ifdef DRAVIK_WIZARD_PROGRAM
      LoadInstallScript(state.script, state.programDir);
      return RunWizard(state, argc, argv);
#else
      break;  // handed over above
#endif
  }
  return kExitOk;
}
