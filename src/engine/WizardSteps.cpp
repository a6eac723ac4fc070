#include "engine/WizardSteps.h"

#include <optional>

#include "engine/InstallRecording.h"
#include "engine/Interruption.h"
#include "engine/ListTransaction.h"
#include "engine/LoadScript.h"
#include "engine/Runners.h"
#include "engine/RunRecovery.h"
#include "engine/TransactionTexts.h"
#include "events/Events.h"
#include "shell/Prerequisites.h"
#include "shell/Probes.h"

PrerequisiteFilling FillPrerequisiteRows(InstallerState& state) {
  PrerequisiteFilling filling;
  ShellContext shell = state.Shell();
  for (const PrerequisiteProbe& probe : PrerequisiteProbes) {
    ProbeAnswer answer = CheckPrerequisite(shell, probe);
    if (answer.problem != CaptureProblem::None) {
      filling.captureProblem = answer.problem;
      return filling;
    }
    bool present = answer.yes;
    if (!present) {
      filling.allPresent = false;
      filling.missingExplanations.push_back(probe.explanation);
    }
    filling.rows.push_back({probe.wizardLabel, present, {}});
  }
  const std::string previousRow = state.messages.Gui(GuiText::PreviousInstallRow);
  ProbeAnswer previous = FindPreviousInstallation(shell);
  if (previous.problem != CaptureProblem::None) {
    filling.captureProblem = previous.problem;
    return filling;
  }
  if (previous.yes) {
    state.previousInstallFound = true;
    filling.rows.push_back({previousRow, true, {}});
    std::optional<CommandFailure> failure = RunBackupList(state);
    filling.rows.push_back({state.messages.Gui(GuiText::BackupRow), !failure, {}});
    if (failure) {
      filling.backupFailed = true;
      filling.rows.push_back({failure->entry, false, failure->errorOutput});
    }
  } else {
    filling.rows.push_back({previousRow, true, {}});
  }
  return filling;
}

InstallationResult RunInstallation(InstallerState& state, InstallationOptions options) {
  InstallationResult result;
  result.scriptProblem = LoadScript(state);
  if (result.scriptProblem) {
    result.succeeded = false;
    return result;
  }
  // The wizard's Next on the options page is its yes to the installation.
  EmitAnswer("install", true);
  // Nothing from outside ends the installer between here and the end of the
  // restore.
  InterruptionGuard guard;
  ListTransactionStart start = BeginListTransaction(state);
  if (!start.line.empty()) result.rows.push_back({ApplyingChangesText(state.messages), start.proceed, start.line + "\n"});
  if (!start.proceed) {
    result.succeeded = false;
    return result;
  }
  InstallListOutcome outcome = RunInstallList(state, [&](const ShortText& entry, bool ok) {
    result.rows.push_back({entry.str(), ok, {}});
  });
  if (outcome.failure && !result.rows.empty()) {
    result.rows.back().detail = outcome.failure->errorOutput;
    result.failedCommand = outcome.failure->entry;
  }
  result.succeeded = outcome.Succeeded();
  // A failed list's changes are thrown away. A list that ran in a private
  // view changed nothing: no restore follows it.
  bool failedInView = !result.succeeded && ListTransactionActive();
  if (!result.succeeded) {
    std::string memory = DiscardListTransaction(state);
    if (!memory.empty() && !result.rows.empty()) result.rows.back().detail += memory + "\n";
  }
  result.nothingChanged = failedInView;
  // The installation reaches the system before the setup actions run.
  if (result.succeeded && ListTransactionActive()) {
    std::optional<CommitResult> failed = CommitListTransaction("installation");
    result.rows.push_back({ApplyingChangesText(state.messages), !failed,
                           failed ? CommitFailureText(state.messages, *failed) + "\n" : ""});
    if (failed) result.succeeded = false;
    // A commit refused, or undone whole, changed nothing, as a failed list
    // in the view: no restore runs over a system that never saw the
    // installation.
    if (failed && (failed->refused || failed->undone)) {
      failedInView = true;
      result.nothingChanged = true;
    }
  }
  // The record of the installation follows it onto the system (the wizard
  // has no row for it: a record that could not be written is no failure of
  // the installation, and --status then says it is not installed).
  if (result.succeeded) RecordInstallation(state);
  if (!result.succeeded) {
    // No setup action for a product that is not there: making pppd
    // set-user-id root or installing its hooks would outlive the restore.
    if (options.makePppdSetUid) result.rows.push_back({state.messages.Gui(GuiText::SetUidRow), true, {}, true});
    if (options.installIpScripts) {
      result.rows.push_back({state.messages.Gui(GuiText::IpScriptsRow), true, {}, true});
    }
  } else {
    // A setup action in a transaction is one of its own: what it changed
    // reaches the system when it succeeded and its commit did, and is thrown
    // away when it failed. A failed action's row shows what it wrote.
    auto setupRow = [&](std::size_t label, ProbeAnswer (*action)(const InstallerState&)) {
      if (result.captureProblem != CaptureProblem::None) return;
      std::string detail;
      bool done = false;
      ListTransactionStart start = BeginListTransaction(state);
      ProbeAnswer answer;
      if (start.proceed) answer = action(state);
      if (answer.problem != CaptureProblem::None) {
        result.captureProblem = answer.problem;
        return;
      }
      if (!start.proceed) {
        detail = start.line + "\n";
      } else if (!answer.yes) {
        std::string memory = DiscardListTransaction(state);
        detail = CaptureExcerpt(state);
        if (!memory.empty()) detail += memory + "\n";
      } else if (std::optional<CommitResult> failed = CommitListTransaction("setup action")) {
        detail = CommitFailureText(state.messages, *failed) + "\n";
      } else {
        done = true;
      }
      if (done) RecordInstallation(state);
      result.rows.push_back({state.messages.Gui(label), done, detail});
      if (!done) result.setupStepFailed = true;
    };
    // The boxes as the user left them are the answers to the console's
    // setup questions, told where the console asks them.
    EmitAnswer("set-user-id", options.makePppdSetUid);
    if (options.makePppdSetUid) setupRow(GuiText::SetUidRow, RunSetUidAction);
    if (result.captureProblem == CaptureProblem::None) EmitAnswer("ip-scripts", options.installIpScripts);
    if (options.installIpScripts) setupRow(GuiText::IpScriptsRow, RunIpScriptsAction);
    if (result.captureProblem != CaptureProblem::None) return result;
  }
  if (!result.succeeded && !failedInView) {
    DiscardListTransaction(state);
    std::vector<CommandFailure> failures = RunRestoreList(state);
    result.rows.push_back({state.messages.Gui(GuiText::RestoreRow), failures.empty(), {}});
    result.restoreFailed = !failures.empty();
    if (!failures.empty()) result.failedRestoreCommand = failures.front().entry;
    for (const CommandFailure& failure : failures) {
      result.rows.push_back({failure.entry, false, failure.errorOutput});
    }
  }
  // Stopped from outside: the previous state is back, and the installer
  // ends now, whatever the window is doing.
  if (outcome.stopped || StopRequested()) EndProcess(StoppedExitStatus());
  return result;
}
