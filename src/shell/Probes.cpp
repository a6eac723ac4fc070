/*
 * Answers questions about the system and makes two changes to it, mostly by running a shell line
 * and then searching ./stdout for a telling text. The running test comes in two halves that share
 * that file, so no other command may write it between them, or the second half would search the
 * wrong output.
 */
#include "shell/Probes.h"

#include <unistd.h>

#include "events/Events.h"

bool IsSuperUser() { return ::getuid() == 0; }

ProbeAnswer IsProductRunning(const ShellContext& context) {
  return FinishProductRunningTest(context, StartProductRunningTest(context));
}

StartedShell StartProductRunningTest(const ShellContext& context) {
  const std::string commandLine = "ps ax -o command | grep dravik > ./stdout";
  // StartShell tells nobody, unlike context.Run, so the listener is called here.
  if (context.commandStarted) context.commandStarted(commandLine);
  return StartShell(commandLine, ShellInput::Null);
}

ProbeAnswer FinishProductRunningTest(const ShellContext& context, StartedShell started) {
  WaitShell(started);
  // The pipeline's own grep can show up in the list as "grep dravik"; searching for full paths
  // keeps it from counting as the product.
  CaptureSearch search = ReadCapture(context, {"/usr/bin/dravik", "/usr/local/bin/dravik"});
  return {search.found[0] || search.found[1], search.problem};
}

ProbeAnswer FindPreviousInstallation(const ShellContext& context) {
  context.Run("find /usr/bin /usr/local/bin -name \"dravik\" -maxdepth 1 > ./stdout", ShellInput::Null);
  ProbeAnswer found = OutputContains(context, "dravik");
  if (found.problem == CaptureProblem::None) {
    Event event;
    event.kind = EventKind::PreviousInstallation;
    event.details = {{"found", found.yes ? "yes" : "no"}};
    Emit(std::move(event));
  }
  return found;
}

ProbeAnswer MakePppdSetUid(const ShellContext& context) {
  WaitStatus status = context.Run("chmod 4755 /usr/sbin/pppd > ./stdout 2>&1");
  // An error from chmod starts with its name and reaches the capture through 2>&1.
  ProbeAnswer complained = OutputContains(context, "chmod:");
  return {status == 0 && !complained.yes, complained.problem};
}

ProbeAnswer InstallIpScripts(const ShellContext& context) {
  // Both scripts run whatever the first one did; each is judged by its own
  // status and by the output so far (the second's is added to the first's,
  // so that a failure's output is there to show).
  WaitStatus up = context.Run("./ip-up.install > ./stdout 2>&1");
  ProbeAnswer upComplained = OutputContains(context, "bash");
  if (upComplained.problem != CaptureProblem::None) return upComplained;
  WaitStatus down = context.Run("./ip-down.install >> ./stdout 2>&1");
  ProbeAnswer downComplained = OutputContains(context, "bash");
  return {up == 0 && down == 0 && !upComplained.yes && !downComplained.yes, downComplained.problem};
}
