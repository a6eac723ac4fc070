#include "console/Console.h"
#include "console/Terminal.h"
#include "engine/Runners.h"
#include "lang/MessageIndex.h"
#include "text/Process.h"

int RunConsoleUninstall(InstallerState& state) {
  const MessageTables& messages = state.messages;
  ShellContext shell = state.Shell();

  ClearScreen();
  WriteLine(messages.Console(ConsoleText::Title) + "\n");
  Write(messages.Console(ConsoleText::UninstallAnnouncement));
  bool anyFailed = false;
  // Every command runs; a failing one is reported and the next one follows.
  ForEachCommand(state.script.unInstallList, [&](const ShortText& entry) {
    if (shell.Run(WithErrorCapture(entry)) != 0) {
      WriteLine(messages.Console(ConsoleText::CommandFailed));
      anyFailed = true;
    }
  });
  WriteLine(messages.Console(ConsoleText::Done));
  return anyFailed ? kExitCommandFailed : kExitOk;
}
