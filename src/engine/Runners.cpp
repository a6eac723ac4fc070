/*
 * Runs the backup, install, restore and clean-up lists through the shell, calling BeginRunPhase
 * before the first command of each. Backup and install run nothing more after a failure, while
 * restore and clean-up go through the whole list and collect every failure. An install list that
 * does not succeed leaves its phase open, and RunRestoreList closes it.
 */
#include "engine/Runners.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "events/Events.h"
#include "engine/Interruption.h"
#include "engine/ListTransaction.h"
#include "engine/RunRecovery.h"
#include "engine/TransactionTexts.h"
#include "lang/MessageIndex.h"
#include "text/RegularFile.h"

namespace {

CommandFailure FailureOf(const InstallerState& state, const ShortText& entry, WaitStatus status) {
  return {entry.str(), status, CaptureExcerpt(state)};
}

}  // namespace

std::string WithErrorCapture(const ShortText& entry) {
  return entry.str() + std::string(ErrorCaptureSuffix);
}

// ViewPath is applied because a command in a transaction writes its error output inside the
// private view.
std::string CaptureExcerpt(const InstallerState& state) {
  return CaptureExcerpt(ViewPath(state.Shell().captureReadPath),
                        state.messages.Console(ConsoleText::ErrorOutputCut).view());
}

std::optional<CommandFailure> RunBackupList(const InstallerState& state) {
  ShellContext shell = state.Shell();
  std::optional<CommandFailure> failure;
  BeginRunPhase(state, RunPhase::Backup);
  ListEvents events("backup");
  ForEachCommand(state.script.backupList, [&](const ShortText& entry) {
    // ForEachCommand goes on to the end of the list, so entries after a failure are passed over
    // here.
    if (failure) return;
    WaitStatus status = shell.Run(WithErrorCapture(entry));
    if (status != 0) failure = FailureOf(state, entry, status);
  });
  // Ended after a failure too, so a failed backup leaves nothing for the next start to repair.
  EndRunPhase(RunPhase::Backup);
  return failure;
}

std::vector<CommandFailure> RunRestoreList(const InstallerState& state, std::string* notice) {
  ShellContext shell = state.Shell();
  std::vector<CommandFailure> failures;
  // Drops what a failed install list left in its view. Otherwise BeginListTransaction would find
  // that transaction active, and the commit below would apply those changes together with the
  // restore.
  DiscardListTransaction(state);
  ListTransactionStart start = BeginListTransaction(state);
  if (notice != nullptr) *notice = start.line;
  if (!start.proceed) {
    // No command ran, so -1 stands where a wait status would be.
    failures.push_back({ApplyingChangesText(state.messages), -1, start.line + "\n"});
    return failures;
  }
  BeginRunPhase(state, RunPhase::Restore);
  ListEvents events("restore");
  ForEachCommand(state.script.restoreList, [&](const ShortText& entry) {
    WaitStatus status = shell.Run(WithErrorCapture(entry));
    if (status != 0) failures.push_back(FailureOf(state, entry, status));
  });
  // Every restore command ran: the install list it undid is over too.
  EndRunPhase(RunPhase::Restore);
  // Does nothing when no install phase is on record. With both phases open, the call before marks
  // the restore ended and this one removes the journal.
  EndRunPhase(RunPhase::Install);
  // Reached even when commands failed, so what the others restored is still committed.
  if (std::optional<CommitResult> failed = CommitListTransaction("restore")) {
    failures.push_back(
        {ApplyingChangesText(state.messages), -1, CommitFailureText(state.messages, *failed) + "\n"});
  }
  return failures;
}

std::vector<CommandFailure> RunCleanUpList(const InstallerState& state) {
  ShellContext shell = state.Shell();
  std::vector<CommandFailure> failures;
  BeginRunPhase(state, RunPhase::CleanUp);
  ListEvents events("clean-up");
  ForEachCommand(state.script.cleanUpList, [&](const ShortText& entry) {
    WaitStatus status = shell.Run(WithErrorCapture(entry));
    if (status != 0) failures.push_back(FailureOf(state, entry, status));
  });
  EndRunPhase(RunPhase::CleanUp);
  // Kept after a failure; the status of rm itself is ignored.
  if (failures.empty()) shell.Run("rm ./stdout");
  return failures;
}

InstallListOutcome RunInstallList(const InstallerState& state,
                                  const std::function<void(const ShortText&, bool)>& afterCommand) {
  ShellContext shell = state.Shell();
  InstallListOutcome outcome;
  // A list that fails or is stopped stays open in the run journal until the
  // restore after it has run: a kill before then is repaired by [Restore].
  BeginRunPhase(state, RunPhase::Install);
  ListEvents events("install");
  ForEachCommand(state.script.installList, [&](const ShortText& entry) {
    if (outcome.failure || outcome.stopped) return;
    if (StopRequested()) {
      outcome.stopped = true;
      return;
    }
    outcome.lastEntry = entry.str();
    WaitStatus status = shell.Run(WithErrorCapture(entry));
    bool ok = status == 0;
    // Hears of failed commands too, before their failure is recorded.
    if (afterCommand) afterCommand(entry, ok);
    if (!ok) outcome.failure = FailureOf(state, entry, status);
    // Checked again after the command, since a stop during the last entry would otherwise go
    // unnoticed.
    if (StopRequested()) outcome.stopped = true;
  });
  // A lost display or failed write alone leaves StopSignal() at 0 and emits nothing here.
  if (outcome.stopped && StopSignal() != 0) EmitInterrupted(StopSignal());
  if (outcome.Succeeded()) EndRunPhase(RunPhase::Install);
  return outcome;
}
