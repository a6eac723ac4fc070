#include "shell/Probes.h"

#include <unistd.h>

bool IsSuperUser() { return ::getuid() == 0; }

bool IsProductRunning(const ShellContext& context) {
  return FinishProductRunningTest(context, StartProductRunningTest(context));
}

StartedShell StartProductRunningTest(const ShellContext& context) {
  const std::string commandLine = "ps ax -o command | grep dravik > ./stdout";
  if (context.commandStarted) context.commandStarted(commandLine);
  return StartShell(commandLine, ShellInput::Null);
}

bool FinishProductRunningTest(const ShellContext& context, StartedShell started) {
  WaitShell(started);
  std::vector<bool> found = ReadCapture(context, {"/usr/bin/dravik", "/usr/local/bin/dravik"});
  return found[0] || found[1];
}

bool FindPreviousInstallation(const ShellContext& context) {
  context.Run("find /usr/bin /usr/local/bin -name \"dravik\" -maxdepth 1 > ./stdout", ShellInput::Null);
  return OutputContains(context, "dravik");
}

bool MakePppdSetUid(const ShellContext& context) {
  WaitStatus status = context.Run("chmod 4755 /usr/sbin/pppd > ./stdout 2>&1");
  bool complained = OutputContains(context, "chmod:");
  return status == 0 && !complained;
}

bool InstallIpScripts(const ShellContext& context) {
  // Both scripts run whatever the first one did; each is judged by its own
  // status and by the output so far (the second's is added to the first's,
  // so that a failure's output is there to show).
  WaitStatus up = context.Run("./ip-up.install > ./stdout 2>&1");
  bool upComplained = OutputContains(context, "bash");
  WaitStatus down = context.Run("./ip-down.install >> ./stdout 2>&1");
  bool downComplained = OutputContains(context, "bash");
  return up == 0 && down == 0 && !upComplained && !downComplained;
}
