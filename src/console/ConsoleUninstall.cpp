#include "console/Console.h"
#include "console/ConsoleInstall.h"
#include "console/Terminal.h"
#include "engine/ListTransaction.h"
#include "engine/Runners.h"
#include "engine/RunRecovery.h"
#include "engine/TransactionTexts.h"
#include "lang/MessageIndex.h"
#include "text/Process.h"
#include "trial/Trial.h"

int RunConsoleUninstall(InstallerState& state) {
  const MessageTables& messages = state.messages;
  ShellContext shell = state.Shell();

  ClearScreen();
  WriteLine(messages.Console(ConsoleText::Title) + "\n");
  if (InTrialView()) WriteLine(messages.Console(ConsoleText::TrialStart) + "\n");
  if (!BeginTransactionReporting(state)) return kExitCannotWork;
  Write(ResultText(messages, ConsoleText::UninstallAnnouncement));
  bool anyFailed = false;
  // Every command runs; a failing one is reported and the next one follows.
  BeginRunPhase(state, RunPhase::Uninstall);
  ForEachCommand(state.script.unInstallList, [&](const ShortText& entry) {
    WaitStatus status = shell.Run(WithErrorCapture(entry));
    if (status != 0) {
      ReportFailedCommand(messages, {entry.str(), status, CaptureExcerpt(ViewPath(shell.captureReadPath))});
      anyFailed = true;
    }
  });
  EndRunPhase(RunPhase::Uninstall);
  // Every command ran, failing or not: what they did reaches the system
  // now, and the line's "done" says that it has.
  if (std::optional<CommitResult> failed = CommitListTransaction("uninstallation")) {
    WriteLine("\n" + CommitFailureText(messages, *failed));
    return kExitCommandFailed;
  }
  WriteLine(messages.Console(ConsoleText::Done));
  return anyFailed ? kExitCommandFailed : kExitOk;
}
