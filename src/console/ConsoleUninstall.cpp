#include <unistd.h>

#include "console/Console.h"
#include "console/ConsoleInstall.h"
#include "console/ConsoleProbes.h"
#include "console/Terminal.h"
#include "engine/InstallRecording.h"
#include "engine/ListTransaction.h"
#include "engine/Runners.h"
#include "engine/RunRecovery.h"
#include "engine/TransactionTexts.h"
#include "events/Events.h"
#include "lang/MessageIndex.h"
#include "recovery/PppdRecord.h"
#include "shell/Probes.h"
#include "text/FillIn.h"
#include "text/Process.h"
#include "trial/Trial.h"

int RunConsoleUninstall(InstallerState& state) {
  const MessageTables& messages = state.messages;
  ShellContext shell = state.Shell();

  ClearScreen();
  WriteLine(messages.Console(ConsoleText::Title) + "\n");
  if (InTrialView()) WriteLine(messages.Console(ConsoleText::TrialStart) + "\n");
  // Only root can remove what the installation put in place: an ordinary
  // user's run would only collect "Permission denied" from every command.
  if (!IsSuperUser()) {
    WriteLine(messages.Console(ConsoleText::UninstallNotSuperUser));
    return kExitCannotWork;
  }
  // The list runs all the same: it may remove what a half-finished
  // installation left behind.
  if (!Answered(shell, FindPreviousInstallation(shell))) WriteLine(messages.Console(ConsoleText::NothingInstalled) + "\n");
  // The search wrote the capture file; only a failed command's output is
  // kept after the run.
  ::unlink(ViewPath(shell.captureReadPath).c_str());
  if (!BeginTransactionReporting(state)) return kExitCannotWork;
  Write(ResultText(messages, ConsoleText::UninstallAnnouncement));
  bool anyFailed = false;
  // Every command runs; a failing one is reported and the next one follows.
  BeginRunPhase(state, RunPhase::Uninstall);
  {
    ListEvents events("uninstall");
    ForEachCommand(state.script.unInstallList, [&](const ShortText& entry) {
      WaitStatus status = shell.Run(WithErrorCapture(entry));
      if (status != 0) {
        ReportFailedCommand(messages, {entry.str(), status, CaptureExcerpt(state)});
        anyFailed = true;
      }
    });
  }
  EndRunPhase(RunPhase::Uninstall);
  // Every command ran, failing or not: what they did reaches the system
  // now, and the line's "done" says that it has.
  if (std::optional<CommitResult> failed = CommitListTransaction("uninstallation")) {
    WriteLine("\n" + CommitFailureText(messages, *failed));
    return kExitCommandFailed;
  }
  WriteLine(messages.Console(ConsoleText::Done));
  // The privilege that the installation gave pppd goes with the product.
  if (std::optional<mode_t> mode = PutBackPppdMode()) {
    WriteLine(FillIn(messages.Console(ConsoleText::PppdModeRestored).view(), {ModeText(*mode)}));
  }
  // An uninstallation that left entries behind keeps the record, so that
  // --status names what is left of the product.
  if (!anyFailed) DropInstallationRecord();
  return anyFailed ? kExitCommandFailed : kExitOk;
}
