// dravik-setup: installs, backs up, restores and uninstalls the dravik
// product by running the command lines of Install.conf.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/PrivateRun.h"
#include "app/StandardStreams.h"
#include "app/StartUp.h"
#include "app/ToolkitEnvironment.h"
#include "app/Usage.h"
#include "app/WizardProgram.h"
#include "console/Console.h"
#include "console/ConsoleInstall.h"
#include "engine/LoadScript.h"
#include "engine/InstallerState.h"
#include "engine/ListTransaction.h"
#include "engine/RunRecovery.h"
#include "engine/TransactionTexts.h"
#include "events/EventFiles.h"
#include "events/Events.h"
#include "integrity/DistributionSums.h"
#include "shell/RunShell.h"
#include "lang/MessageIndex.h"
#include "text/FillIn.h"
#include "text/HeldDirectory.h"
#include "text/Process.h"
#include "transaction/Commit.h"
#include "transaction/Journal.h"
#include "trial/Trial.h"
#ifdef DRAVIK_WIZARD_PROGRAM
#include "app/NoDisplay.h"
#include "wizard/Wizard.h"
#endif

namespace {
// The one record of the run.
InstallerState installer_state;

// A console front end whose standard output the caller closed would answer
// nobody: it ends before it runs anything.
bool ConsoleWithoutOutput(unsigned closedStreams, const CommandLineChoice& choice) {
  return (closedStreams & kStandardOutputClosed) != 0 && choice.frontEnd != FrontEnd::Wizard;
}

// The trial's texts from the language file.
TrialTexts TrialTextsFrom(const MessageTables& messages) {
  auto text = [&](std::size_t index) { return messages.Console(index).str(); };
  return {text(ConsoleText::TrialNothingChanged), text(ConsoleText::TrialChangesHeading),
          text(ConsoleText::TrialProblem),        text(ConsoleText::TrialMemoryRanOut),
          text(ConsoleText::TrialRefused),        text(ConsoleText::TrialNeedsRoot),
          text(ConsoleText::TrialSpaceInvalid),   text(ConsoleText::TrialNotContained)};
}

// Before anything else runs: finishes (or undoes) a commit that a kill or a
// power cut cut short, then repairs a run on the system itself that was cut
// short, each said in one line; with `asked` (--recover) it also says when
// nothing was pending. The status to end with when nothing else may run (a
// backup would save a half-changed system), else nothing.
std::optional<int> RecoverInterruptedWork(const InstallerState& state, bool asked) {
  const MessageTables& messages = state.messages;
  RecoveryResult commit = RecoverJournal(kJournalDirectory);
  std::string line = RecoveryText(messages, commit, false);
  if (!line.empty()) WriteOut(line + "\n");
  if (commit.outcome == RecoveryOutcome::Refused || commit.outcome == RecoveryOutcome::Failed) {
    return kExitCannotWork;
  }
  bool announced = false, fullLine = false;
  RunRepair repair = RepairInterruptedRun(state, kJournalDirectory, [&](std::size_t text, const std::string& what) {
    announced = true;
    fullLine = text == ConsoleText::RunRepairBackupDropped;
    std::string said = FillIn(messages.Console(text).view(), {what});
    WriteOut(fullLine ? said + "\n" : said + "... ");
  });
  switch (repair.outcome) {
    case RunRepair::Outcome::Nothing:
      if (asked && commit.outcome == RecoveryOutcome::Nothing) {
        WriteOut(messages.Console(ConsoleText::NothingToRecover).str() + "\n");
      }
      return std::nullopt;
    case RunRepair::Outcome::Repaired:
      if (announced && !fullLine) WriteOut(messages.Console(ConsoleText::Done).str() + "\n");
      return std::nullopt;
    case RunRepair::Outcome::Failed:
      if (repair.captureProblem != CaptureProblem::None) {
        WriteOut(CaptureProblemLine(state.Shell(), repair.captureProblem) + "\n");
        return CaptureProblemStatus(repair.captureProblem);
      }
      WriteOut("\n");
      for (const CommandFailure& failure : repair.failures) ReportFailedCommand(messages, failure);
      WriteOut(messages.Console(ConsoleText::RunRepairFailed).str() + "\n" +
               messages.Console(ConsoleText::RunRepairFailedHint).str() + "\n");
      return kExitCannotWork;
    case RunRepair::Outcome::Refused:
      WriteOut(WithReason(messages.Console(ConsoleText::RecoveryRefused).view(), {}, repair.error) + "\n");
      return kExitCannotWork;
  }
  return std::nullopt;
}
// Tells the run's log and report that the run started, as `mode`.
void TellRunStarted(const CommandLineChoice& choice, char** envp) {
  bool hungarian =
      !choice.loadEnglish && (choice.loadHungarian || LanguageFromLang(LangValueFrom(envp)) == Language::Hungarian);
  Event event;
  event.kind = EventKind::RunStarted;
  event.text = choice.recover ? "recover"
               : choice.status ? "status"
               : choice.trial ? "trial"
               : choice.frontEnd == FrontEnd::Uninstall ? "uninstall"
                                                         : "install";
  event.details = {{"version", ProgramVersion()}, {"language", hungarian ? "magyar" : "english"}};
  Emit(std::move(event));
}

int RunInstaller(int argc, char** argv, char** envp);

}  // namespace

// The run, then its outcome told to the log and the report (a run that ends
// deep down tells it there).
int main(int argc, char** argv, char** envp) {
  int status = RunInstaller(argc, argv, envp);
  EmitOutcome(status);
  return status;
}

namespace {

int RunInstaller(int argc, char** argv, char** envp) {
  // Before anything else is opened.
  unsigned closedStreams = OpenClosedStandardStreams();
#ifdef DRAVIK_WIZARD_PROGRAM
  // dravik-setup handed its lock over; the commands get neither it nor
  // anything else this program was given.
  CloseInheritedDescriptorsOnExec();
#endif
  InstallerState& state = installer_state;
  InitialiseConsole();
  // The command line is read before anything else: an unreadable one ends
  // the run before anything runs, and -h, --help and --version answer at
  // once, whatever else would stop a run.
  CommandLineChoice choice = ReadCommandLine(argc, argv);
  if (!choice.error.empty()) {
    WriteOut(choice.error + "\n");
    return kExitCannotWork;
  }
  if (choice.help || choice.version) {
    WriteOut(choice.help ? UsageText() : VersionText());
    return kExitOk;
  }
  if (ConsoleWithoutOutput(closedStreams, choice)) return kExitIoError;
  // dravik-wizard started by dravik-setup goes on with the run that
  // dravik-setup started: its report is added to, and the start is not told
  // again.
  bool handedOver = false;
#ifdef DRAVIK_WIZARD_PROGRAM
  handedOver = SumsCheckedBeforeHandOver(envp);
#endif
  // --report=json: standard output carries the report alone; the text the
  // dialogue and the commands write goes to standard error instead.
  if (choice.reportJson) {
    int report = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (report < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
      WriteOut("dravik-setup: cannot write the report to standard output\n");
      return kExitIoError;
    }
    AddEventSink(JsonReportOn(report));
  }
  if (!choice.reportFile.empty()) {
    std::string problem;
    std::unique_ptr<EventSink> report = OpenJsonReport(choice.reportFile, problem, handedOver);
    if (!report) {
      WriteOut("dravik-setup: cannot write the report: " + problem + "\n");
      return kExitCannotWork;
    }
    AddEventSink(std::move(report));
  }
  // Every run as root appends to the log, but a trial and --status, which change
  // nothing on this machine. A log that cannot be trusted is not written.
  if (::geteuid() == 0 && !choice.trial && !choice.status) {
    std::string problem;
    if (std::unique_ptr<EventSink> log = OpenRunLog(kRunLogPath, problem)) AddEventSink(std::move(log));
  }
  if (!handedOver) TellRunStarted(choice, envp);
  // Commands and the capture file get no more rights than the system's own
  // files: a caller's umask of 000 must not make /etc/ppp/ip-up.d writable
  // by every user.
  ::umask(022);
  InitialiseCommandSignals();
  SetShellEnvironment(envp);
  state.previousInstallFound = false;
  state.keptCaptureFile = KeptCaptureFile();
  // The record of an installation keeps the distribution's version.
  state.version = ProgramVersion();
  state.programDir = LocateProgramDir(argc > 0 ? argv[0] : nullptr);
  // As root, everything is read and run from the distribution as it was
  // checked: its own directory held open since the check, or root's copy of
  // it; this process waits for the run there to end.
  if (::geteuid() == 0) {
    std::vector<Language> languages{LanguageFromLang(LangValueFrom(envp))};
    if (choice.loadHungarian) languages.push_back(Language::Hungarian);
    if (choice.loadEnglish) languages.push_back(Language::English);
    if (std::optional<int> status = EnterCheckedDistribution(state.programDir, envp, languages)) return *status;
  } else {
    HoldDirectory(state.programDir,
                  ::open(state.programDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
  }
  // Commands write "./stdout" and name the distribution's files relative to
  // the working directory; the installer reads them beside itself. Working in
  // the held program directory makes both the same files.
  if (HeldDirectoryFd() < 0 || ::fchdir(HeldDirectoryFd()) != 0) {
    WriteOut("Error: cannot work in " + state.programDir + "\n");
    return kExitCannotWork;
  }
  // A distribution that ships its sums is checked against them before any
  // of it is read or run: a damaged or altered file is never run as root.
  // dravik-wizard started by dravik-setup was checked with the rest just now.
  // As root, they were checked where the run reads, after the tree's check.
  bool sumsChecked = ::geteuid() == 0;
#ifdef DRAVIK_WIZARD_PROGRAM
  sumsChecked = sumsChecked || SumsCheckedBeforeHandOver(envp);
#endif
  if (!sumsChecked) {
    if (std::optional<std::string> problem = CheckDistributionSums(state.programDir)) {
      WriteOut(*problem);
      return kExitCannotWork;
    }
  }
  // From here on every text comes from the language file.
  state.langValue = LangValueFrom(envp);
  std::vector<Language> languages{LanguageFromLang(state.langValue)};
  if (choice.loadHungarian) languages.push_back(Language::Hungarian);
  if (choice.loadEnglish) languages.push_back(Language::English);
  for (Language language : languages) {
    if (std::optional<RunStop> problem = LoadLanguage(state.messages, state.programDir, language)) {
      return WriteStop(*problem);
    }
  }

  // --status reads the record and the entries it lists, and changes
  // nothing: no journal, no recovery, no script.
  if (choice.status) return RunConsoleStatus(state);

  if (choice.trial) {
    // The lock, taken before the tree's check, is held outside the trial's
    // view, so that a trial and a real installation exclude each other.
    // The trial comes back twice: outside the view once its front end has
    // ended, and inside it, in the process that is to run the front end.
    TrialTexts texts = TrialTextsFrom(state.messages);
    TrialOutcome trial = RunTrial(
        {state.programDir, choice.showDiffs, texts, state.programDir + "/" + std::string(kCaptureFileName)});
    if (trial.refused) {
      return WriteStop(*trial.refused);
    }
    // Outside the view, once the front end has ended: what it changed.
    if (!trial.inView) {
      WriteOut(TrialReportText(trial.changes, texts));
      return trial.status;
    }
    // The process outside the view tells how the trial ended.
    LeaveOutcomeToParent();
    // Inside the view: the directory is the view's (entered by its path,
    // which only root can change), where the commands write their output.
    HoldDirectory(state.programDir, ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
    DropTrialArguments(argc, argv);
    choice = ReadCommandLine(argc, argv);
  }
  // Every command of this run sees its identity; as root, outside a trial,
  // each phase of the run is journaled so that the next start can repair a
  // run that was cut short.
  bool journaled = ::geteuid() == 0 && !InTrialView();
  StartRunRecord(journaled, kJournalDirectory, ::geteuid() == 0);
  // A commit or a run that was cut short is finished or repaired before
  // anything else runs (a trial's view holds no real journal of its own);
  // --recover does only that.
  if (journaled) {
    std::optional<int> stop = RecoverInterruptedWork(state, choice.recover);
    if (choice.recover) return stop.value_or(kExitOk);
    if (stop) return *stop;
  } else if (choice.recover) {
    WriteOut(state.messages.Console(ConsoleText::RecoverNeedsRoot).str() + "\n");
    return kExitCannotWork;
  }
  state.transactionRequired = choice.transaction;
  state.unattended = choice.yes;
  state.unattendedSetUserId = choice.setUserId;
  state.unattendedIpScripts = choice.ipScripts;
  // The lists run on the system itself, exactly as the script says, unless
  // --transaction asks for a private view and a commit.
  state.transactionsOff = InTrialView() || !choice.transaction;
  // --transaction: refused before anything runs when no view can be made.
  if (choice.transaction && !state.transactionsOff) {
    if (std::optional<std::string> refused = TransactionRefusal()) {
      WriteOut(WithReason(state.messages.Console(ConsoleText::TransactionRefused).view(), {}, *refused) + "\n");
      return kExitCannotWork;
    }
  }
#ifndef DRAVIK_WIZARD_PROGRAM
  // The wizard is dravik-wizard's: it starts over with the same arguments
  // and environment and does all of the start-up below itself.
  if (choice.frontEnd == FrontEnd::Wizard) {
    return StartWizardProgram(state.programDir, argv, RestrictToolkitEnvironment(envp), true);
  }
#endif

  // One installer at a time: a run as root holds the lock from before its
  // check until its front end has ended (app/PrivateRun.h).

  switch (choice.frontEnd) {
    case FrontEnd::Uninstall:
      if (std::optional<RunStop> problem = LoadScript(state)) {
        return WriteStop(*problem);
      }
      return RunConsoleUninstall(state);
    case FrontEnd::Console:
      return RunConsoleInstall(state);
    case FrontEnd::Wizard:
#ifdef DRAVIK_WIZARD_PROGRAM
      if (std::optional<RunStop> problem = LoadScript(state)) {
        return WriteStop(*problem);
      }
      RestrictToolkitEnvironment(envp);
      if (!OpenWizardDisplay(argc, argv)) return RunWithoutDisplay(state);
      return RunWizard(state, argc, argv);
#else
      break;  // handed over above
#endif
  }
  return kExitOk;
}

}  // namespace
