#include "app/NoDisplay.h"

#include <unistd.h>

#include <string>

#include "console/Console.h"
#include "console/Terminal.h"
#include "text/Process.h"

int RunWithoutDisplay(InstallerState& state) {
  const std::string line = state.messages.Console(ConsoleText::NoDisplay).str() + "\n";
  if (::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1) {
    // The dialogue clears the screen first: the line heads the cleared one.
    StartNextScreenWith(line);
    return RunConsoleInstall(state);
  }
  WriteOut(line);
  return kExitCannotWork;
}
