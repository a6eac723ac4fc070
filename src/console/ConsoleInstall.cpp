#include "console/ConsoleInstall.h"

#include <optional>
#include <vector>

#include "console/Console.h"
#include "console/Terminal.h"
#include "engine/Interruption.h"
#include "engine/Runners.h"
#include "lang/MessageIndex.h"
#include "shell/Prerequisites.h"
#include "shell/Probes.h"
#include "text/Process.h"

namespace {
constexpr std::string_view LF = "\n";
}  // namespace

void ReportFailedCommand(const MessageTables& messages, const CommandFailure& failure) {
  WriteLine(messages.Console(ConsoleText::CommandFailed));
  WriteLine(ShortText(failure.entry));
  if (!failure.errorOutput.empty()) WriteOut(failure.errorOutput);
}

bool RunRestoreReporting(const InstallerState& state) {
  std::vector<CommandFailure> failures = RunRestoreList(state);
  if (failures.empty()) return true;
  Write(LF);
  for (const CommandFailure& failure : failures) ReportFailedCommand(state.messages, failure);
  return false;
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
  if (outcome.failure) {
    WriteLine(messages.Console(ConsoleText::CommandFailed) + LF);
    WriteLine(messages.Console(ConsoleText::FailedCommandIntro) + LF + outcome.failure->entry + LF);
    if (!outcome.failure->errorOutput.empty()) WriteOut(outcome.failure->errorOutput + "\n");
  }
  if (outcome.stopped) {
    std::string after = outcome.lastEntry.empty() ? "" : " after this command:\n" + outcome.lastEntry;
    WriteOut(std::string("Error: the installation was interrupted (") + StopReasonText() + ")" +
             after + "\nThe previous state is restored.\n");
  }
  Write(messages.Console(ConsoleText::StepLeadIn));
  bool restored = RunRestoreReporting(state);
  if (restored) WriteLine(messages.Console(ConsoleText::Done));
  // A signal or a terminal that went away during the failure report or the
  // restore counts as much as one during the list.
  return StopRequested() ? StoppedExitStatus() : kExitCommandFailed;
}

int RunConsoleInstall(InstallerState& state) {
  const MessageTables& messages = state.messages;
  auto text = [&](std::size_t index) { return messages.Console(index); };

  ClearScreen();
  WriteLine(text(ConsoleText::Title) + LF);
  LoadInstallScript(state.script, state.programDir);
  ShellContext shell = state.Shell();

  if (!IsSuperUser()) {
    WriteLine(text(ConsoleText::NotSuperUser));
    return kExitCannotWork;
  }
  if (IsProductRunning(shell)) {
    WriteLine(text(ConsoleText::ProductRunning));
    return kExitCannotWork;
  }
  ReportPrerequisites(shell, messages);

  Write(ShortText(LF) + text(ConsoleText::StepLeadIn).view());
  if (FindPreviousInstallation(shell)) {
    Write(ShortText(LF) + text(ConsoleText::PreviousInstallFound).view());
    // A previous installation that could not be saved must stay as it is:
    // nothing is installed over it, and no restore runs from a broken copy.
    if (std::optional<CommandFailure> failure = RunBackupList(state)) {
      Write(LF);
      ReportFailedCommand(messages, *failure);
      WriteLine("Error: the previous installation could not be saved; nothing was changed.");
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
  if (IsYes(ReadKey())) {
    ClearScreen();
    WriteLine(text(ConsoleText::InstallHeading));
    if (int status = RunConsoleInstallList(state); status != kExitOk) return status;
    Write(LF);

    WriteLine(ShortText(LF) + text(ConsoleText::PppdQuestion).view());
    if (IsYes(ReadKey())) {
      bool done = MakePppdSetUid(shell);
      Write(ShortText(LF) +
            text(done ? ConsoleText::PppdSetUidDone : ConsoleText::PppdSetUidFailed).view());
    }

    WriteLine(ShortText(LF) + text(ConsoleText::IpScriptsQuestion1).view());
    WriteLine(text(ConsoleText::IpScriptsQuestion2));
    WriteLine(text(ConsoleText::IpScriptsQuestion3) + LF);
    if (IsYes(ReadKey())) {
      bool done = InstallIpScripts(shell);
      Write(text(done ? ConsoleText::IpScriptsDone : ConsoleText::IpScriptsFailed) + LF);
    }
  } else if (state.previousInstallFound) {
    Write(text(ConsoleText::RestoringDeclined));
    if (!RunRestoreReporting(state)) return kExitCommandFailed;
    WriteLine(text(ConsoleText::Done));
  }

  if (state.previousInstallFound) {
    Write(ShortText(LF) + text(ConsoleText::ClosingWithPrevious).view());
  } else {
    Write(text(ConsoleText::ClosingWithoutPrevious));
  }
  RunCleanUpList(state);
  WriteLine(text(ConsoleText::Done) + LF);
  return kExitOk;
}
