#include "console/Console.h"

#include "text/Process.h"

// Placeholders until the console dialogue is built.
void InitialiseConsole() {}
int RunConsoleInstall(InstallerState&) { return kExitOk; }
int RunConsoleUninstall(InstallerState&) { return kExitOk; }
