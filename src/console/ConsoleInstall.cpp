#include "console/ConsoleInstall.h"

#include "console/Console.h"
#include "console/Terminal.h"
#include "engine/Runners.h"
#include "lang/MessageIndex.h"
#include "shell/Prerequisites.h"
#include "shell/Probes.h"
#include "text/Process.h"

namespace {
constexpr std::string_view LF = "\n";
}  // namespace

bool RunConsoleInstallList(const InstallerState& state) {
  const MessageTables& messages = state.messages;
  ShellContext shell = state.Shell();
  bool failed = false;
  ForEachCommand(state.script.installList, [&](const ShortText& entry) {
    if (failed) return;
    WaitStatus status = shell.Run(WithErrorCapture(entry));
    // The destination shows after the command ran and before it is judged,
    // so a failing copy's destination stands above the failure texts.
    ShortText destination = CopyDestination(entry);
    if (!destination.empty()) WriteLine(destination);
    if (status == 0) return;
    failed = true;
    WriteLine(messages.Console(ConsoleText::CommandFailed) + LF);
    WriteLine(messages.Console(ConsoleText::FailedCommandIntro) + LF + entry.view() + LF);
    Write(messages.Console(ConsoleText::StepLeadIn));
    RunRestoreList(state);
    WriteLine(messages.Console(ConsoleText::Done));
  });
  return !failed;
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
    RunBackupList(state);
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
    if (!RunConsoleInstallList(state)) return kExitCommandFailed;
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
    RunRestoreList(state);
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
