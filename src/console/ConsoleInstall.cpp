#include "console/ConsoleInstall.h"

#include <optional>
#include <vector>

#include "console/Console.h"
#include "console/ConsoleProbes.h"
#include "console/Terminal.h"
#include "engine/LoadScript.h"
#include "engine/InstallRecording.h"
#include "engine/Interruption.h"
#include "engine/ListTransaction.h"
#include "engine/Runners.h"
#include "engine/RunRecovery.h"
#include "engine/TransactionTexts.h"
#include "events/Events.h"
#include "lang/MessageIndex.h"
#include "shell/Probes.h"
#include "text/FillIn.h"
#include "text/Process.h"
#include "trial/Trial.h"

namespace {
constexpr std::string_view LF = "\n";

// The columns a line of `text` takes on the terminal (one per character).
std::size_t Columns(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char byte : text) count += (byte & 0xc0) != 0x80;
  return count;
}

}  // namespace

ShortText ResultText(const MessageTables& messages, std::size_t index) {
  const ShortText& text = messages.Console(index);
  if (!InTrialView()) return text;
  // A trial marks what it reports as done: nothing of it reached this
  // machine. A line that the marker would push past 79 columns gets the
  // marker on a line of its own.
  const ShortText& marker = messages.Console(ConsoleText::TrialMarker);
  std::string_view firstLine = text.view().substr(0, text.view().find('\n'));
  if (Columns(marker.view()) + Columns(firstLine) <= 79) return marker + text.view();
  std::string_view bare = marker.view();
  while (!bare.empty() && bare.back() == ' ') bare.remove_suffix(1);
  return ShortText(bare) + LF + text.view();
}

char AskKey(const InstallerState& state, std::size_t interruptedText, bool unattendedAnswer) {
  if (state.unattended) return unattendedAnswer ? 'y' : 'n';
  char key = ReadKey();
  if (int signal_number = SignalAtQuestion()) {
    EmitInterrupted(signal_number);
    // The run ends as the signal asked, but says first what it leaves behind;
    // the clean-up runs as at every end of the dialogue. An installation
    // still in its private view reaches the system first, as the line says.
    if (ListTransactionActive()) {
      InterruptionGuard guard;
      if (std::optional<CommitResult> failed = CommitTransactionReporting(state, "installation")) {
        // A commit refused, or undone whole, left the system as it was:
        // there is nothing to restore.
        if (failed->refused || failed->undone) {
          WriteLine(ResultText(state.messages, ConsoleText::NotInstalled));
        } else {
          Write(state.messages.Console(ConsoleText::StepLeadIn));
          if (RunRestoreReporting(state)) WriteLine(state.messages.Console(ConsoleText::Done));
        }
        RunCleanUpList(state);
        EndBySignal(signal_number);
      }
    }
    RunCleanUpList(state);
    WriteLine(ShortText(LF) + state.messages.Console(interruptedText).view());
    EndBySignal(signal_number);
  }
  return key;
}

void ReportFailedCommand(const MessageTables& messages, const CommandFailure& failure) {
  WriteLine(messages.Console(ConsoleText::CommandFailed));
  WriteLine(ShortText(failure.entry));
  if (!failure.errorOutput.empty()) WriteOut(failure.errorOutput);
}

bool BeginTransactionReporting(const InstallerState& state) {
  ListTransactionStart start = BeginListTransaction(state);
  if (!start.line.empty()) WriteLine(start.line);
  return start.proceed;
}

std::optional<CommitResult> CommitTransactionReporting(const InstallerState& state, const std::string& what) {
  if (!ListTransactionActive()) return std::nullopt;
  Write(ApplyingChangesText(state.messages) + "... ");
  std::optional<CommitResult> failed = CommitListTransaction(what);
  if (!failed) {
    WriteLine(state.messages.Console(ConsoleText::Done));
    return std::nullopt;
  }
  Write(LF);
  WriteLine(CommitFailureText(state.messages, *failed));
  return failed;
}

bool RunRestoreReporting(const InstallerState& state) {
  std::string notice;
  std::vector<CommandFailure> failures = RunRestoreList(state, &notice);
  if (!notice.empty()) WriteOut("\n" + notice + "\n");
  if (failures.empty()) return true;
  Write(LF);
  for (const CommandFailure& failure : failures) ReportFailedCommand(state.messages, failure);
  return false;
}

namespace {

// Commits the installation's private view, if one runs. A commit refused,
// or undone whole after a failed step, changed nothing, as a failed list in
// the view: no restore runs over a system that never saw the installation
// (the script's copies would not give back what the undo kept, a file's
// capabilities). The run's exit status.
int CommitInstallationReporting(const InstallerState& state) {
  InterruptionGuard guard;
  std::optional<CommitResult> failed = CommitTransactionReporting(state, "installation");
  if (!failed) return kExitOk;
  if (failed->refused || failed->undone) {
    WriteLine(ResultText(state.messages, ConsoleText::NotInstalled));
  } else {
    Write(state.messages.Console(ConsoleText::StepLeadIn));
    if (RunRestoreReporting(state)) WriteLine(state.messages.Console(ConsoleText::Done));
  }
  return StopRequested() ? StoppedExitStatus() : kExitCommandFailed;
}

// A setup action in a transaction is one of its own: what it changed
// reaches the system when it succeeded and its commit did, and is thrown
// away when it failed. Whether the action is done; when it failed in a view
// whose memory ran out, `note` says so.
bool RunSetupActionReporting(const InstallerState& state, ProbeAnswer (*action)(const InstallerState&),
                             std::string& note) {
  if (state.transactionsOff) return Answered(state.Shell(), action(state));
  InterruptionGuard guard;
  if (!BeginTransactionReporting(state)) return false;
  bool done = Answered(state.Shell(), action(state));
  if (!done) {
    note = DiscardListTransaction(state);
    return false;
  }
  return !CommitTransactionReporting(state, "setup action");
}

// Asks `question` (install, set-user-id, ip-scripts) as AskKey does;
// whether the answer is yes, told as a "question" event.
bool AskYes(const InstallerState& state, const char* question, std::size_t interruptedText,
            bool unattendedAnswer) {
  bool yes = IsYes(AskKey(state, interruptedText, unattendedAnswer));
  EmitAnswer(question, yes);
  return yes;
}

// Records the installation as it is now (engine/InstallRecording.h); a
// record that cannot be written is said, and is no failure of the
// installation: --status then knows of none.
void RecordInstallationReporting(const InstallerState& state) {
  std::string problem = RecordInstallation(state);
  if (!problem.empty()) {
    WriteOut("\n" + WithReason(state.messages.Console(ConsoleText::RecordNotWritten).view(), {}, problem) + "\n");
  }
}

}  // namespace

// Where the whole error output of a failed run is kept once it has ended:
// a run as root keeps the capture file of its private copy
// (app/PrivateRun.h); a trial's goes with its view, so it says nothing.
void WriteKeptCaptureLine(const InstallerState& state) {
  if (InTrialView() || !IsSuperUser()) return;
  WriteLine(FillIn(state.messages.Console(ConsoleText::ErrorOutputKept).view(), {state.keptCaptureFile}));
}

// After a setup action that failed: what it wrote (the capture file), so
// that the failure is shown with its reason, and `note` below it when there
// is one. Always true.
bool ReportSetupFailure(const InstallerState& state, const std::string& note) {
  std::string output = CaptureExcerpt(state);
  WriteOut(output);
  if (!note.empty()) WriteLine(note);
  return true;
}

int RunConsoleInstallList(const InstallerState& state) {
  const MessageTables& messages = state.messages;
  // Nothing from outside ends the installer between here and the end of the
  // restore: an interrupted installation is restored first.
  InterruptionGuard guard;
  InstallListOutcome outcome = RunInstallList(state, [&](const ShortText& entry, bool) {
    // The destination shows after the command ran and before it is judged,
    // so a failing copy's destination stands above the failure texts.
    ShortText destination = CopyDestination(entry);
    if (!destination.empty()) WriteLine(destination);
  });
  if (outcome.Succeeded()) return kExitOk;
  // Nothing of a failed list that ran in a private view reaches the system:
  // there is nothing to restore.
  bool inView = ListTransactionActive();
  std::string memory = DiscardListTransaction(state);
  if (outcome.failure) {
    WriteLine(messages.Console(ConsoleText::CommandFailed) + LF);
    WriteLine(messages.Console(ConsoleText::FailedCommandIntro) + LF + outcome.failure->entry + LF);
    if (!outcome.failure->errorOutput.empty()) WriteOut(outcome.failure->errorOutput + "\n");
  }
  if (!memory.empty()) WriteLine(memory);
  if (outcome.stopped) {
    if (outcome.lastEntry.empty()) {
      WriteLine(FillIn(messages.Console(ConsoleText::InterruptedBeforeCommand).view(), {messages.Console(StopReason()).view()}));
    } else {
      WriteLine(FillIn(messages.Console(ConsoleText::InterruptedAfterCommand).view(), {messages.Console(StopReason()).view()}));
      WriteLine(outcome.lastEntry);
    }
    if (!inView) WriteLine(messages.Console(ConsoleText::PreviousStateRestored));
  }
  if (inView) {
    WriteLine(ResultText(messages, ConsoleText::NotInstalled));
    WriteKeptCaptureLine(state);
    return StopRequested() ? StoppedExitStatus() : kExitCommandFailed;
  }
  Write(messages.Console(ConsoleText::StepLeadIn));
  bool restored = RunRestoreReporting(state);
  if (restored) WriteLine(messages.Console(ConsoleText::Done));
  // The last lines say how the run ended and where the whole error output is.
  WriteLine(ShortText(LF) +
            ResultText(messages, restored ? ConsoleText::FailedInstallRestored
                                          : ConsoleText::FailedInstallRestoreFailed).view());
  WriteKeptCaptureLine(state);
  // A signal or a terminal that went away during the failure report or the
  // restore counts as much as one during the list.
  return StopRequested() ? StoppedExitStatus() : kExitCommandFailed;
}

int RunConsoleInstall(InstallerState& state) {
  const MessageTables& messages = state.messages;
  auto text = [&](std::size_t index) { return messages.Console(index); };

  auto result = [&](std::size_t index) { return ResultText(messages, index); };

  ClearScreen();
  WriteLine(text(ConsoleText::Title) + LF);
  if (InTrialView()) WriteLine(text(ConsoleText::TrialStart) + LF);
  if (std::optional<RunStop> problem = LoadScript(state)) {
    return WriteStop(*problem);
  }
  ShellContext shell = state.Shell();

  if (!IsSuperUser()) {
    WriteLine(text(ConsoleText::NotSuperUser));
    return kExitCannotWork;
  }
  if (Answered(shell, IsProductRunning(shell))) {
    WriteLine(text(ConsoleText::ProductRunning));
    return kExitCannotWork;
  }
  if (!ReportPrerequisites(shell, messages)) return kExitCannotWork;
  bool setupStepFailed = false;
  // The text of the last line when a setup step failed: the first that did.
  std::size_t failedStepEnd = 0;

  Write(ShortText(LF) + text(ConsoleText::StepLeadIn).view());
  if (Answered(shell, FindPreviousInstallation(shell))) {
    Write(ShortText(LF) + text(ConsoleText::PreviousInstallFound).view());
    // A previous installation that could not be saved must stay as it is:
    // nothing is installed over it, and no restore runs from a broken copy.
    if (std::optional<CommandFailure> failure = RunBackupList(state)) {
      Write(LF);
      ReportFailedCommand(messages, *failure);
      WriteLine(text(ConsoleText::BackupFailed));
      return kExitCannotWork;
    }
    WriteLine(text(ConsoleText::Done) + LF);
    state.previousInstallFound = true;
  } else {
    WriteLine(text(ConsoleText::NoPreviousInstall) + LF);
  }

  WriteLine(text(ConsoleText::InstallQuestion1));
  WriteLine(text(ConsoleText::InstallQuestion2));
  WriteLine(ShortText(LF) + text(ConsoleText::InstallQuestion3).view() + LF);
  bool declined = false;
  if (AskYes(state, "install", ConsoleText::InterruptedAtQuestion, true)) {
    ClearScreen();
    WriteLine(result(ConsoleText::InstallHeading));
    if (!BeginTransactionReporting(state)) return kExitCannotWork;
    if (int status = RunConsoleInstallList(state); status != kExitOk) return status;
    // The installation reaches the system before the setup questions, so
    // that no private view waits on a person while others change the system.
    if (int status = CommitInstallationReporting(state); status != kExitOk) return status;
    RecordInstallationReporting(state);
    Write(LF);

    WriteLine(ShortText(LF) + result(ConsoleText::PppdQuestion).view());
    if (AskYes(state, "set-user-id", ConsoleText::InterruptedAfterInstall, state.unattendedSetUserId)) {
      std::string note;
      bool done = RunSetupActionReporting(state, RunSetUidAction, note);
      if (done) RecordInstallationReporting(state);
      Write(ShortText(LF) +
            result(done ? ConsoleText::PppdSetUidDone : ConsoleText::PppdSetUidFailed).view());
      if (!done) {
        Write(LF);
        setupStepFailed = ReportSetupFailure(state, note);
        failedStepEnd = ConsoleText::EndSetUidFailed;
      }
    }

    WriteLine(ShortText(LF) + text(ConsoleText::IpScriptsQuestion1).view());
    WriteLine(text(ConsoleText::IpScriptsQuestion2));
    WriteLine(text(ConsoleText::IpScriptsQuestion3) + LF);
    if (AskYes(state, "ip-scripts", ConsoleText::InterruptedAfterInstall, state.unattendedIpScripts)) {
      std::string note;
      bool done = RunSetupActionReporting(state, RunIpScriptsAction, note);
      if (done) RecordInstallationReporting(state);
      Write(result(done ? ConsoleText::IpScriptsDone : ConsoleText::IpScriptsFailed) + LF);
      if (!done) {
        setupStepFailed = ReportSetupFailure(state, note);
        if (failedStepEnd == 0) failedStepEnd = ConsoleText::EndIpScriptsFailed;
      }
    }
  } else {
    declined = true;
    if (state.previousInstallFound) {
      Write(result(ConsoleText::RestoringDeclined));
      if (!RunRestoreReporting(state)) return kExitCommandFailed;
      WriteLine(text(ConsoleText::Done));
    }
  }

  if (state.previousInstallFound) {
    Write(ShortText(LF) + result(ConsoleText::ClosingWithPrevious).view());
  } else {
    Write(result(ConsoleText::ClosingWithoutPrevious));
  }
  // A clean-up command that failed is shown, never "done".
  std::vector<CommandFailure> cleanUpFailures = RunCleanUpList(state);
  if (cleanUpFailures.empty()) {
    WriteLine(text(ConsoleText::Done) + LF);
  } else {
    Write(LF);
    for (const CommandFailure& failure : cleanUpFailures) ReportFailedCommand(messages, failure);
    setupStepFailed = true;
    if (failedStepEnd == 0) failedStepEnd = ConsoleText::EndCleanUpFailed;
  }
  // The last line says how the run ended: the closing line alone reads like
  // a finished one.
  if (declined) {
    WriteLine(result(ConsoleText::NotInstalled));
  } else if (failedStepEnd != 0) {
    WriteLine(result(failedStepEnd));
  } else if (!InTrialView()) {
    WriteLine(text(ConsoleText::HowToStart));
  }
  return setupStepFailed ? kExitSetupStepFailed : kExitOk;
}
