#include "engine/RunRecovery.h"

#include <algorithm>
#include <memory>

#include "engine/ListTransaction.h"
#include "events/Events.h"
#include "lang/MessageIndex.h"
#include "recovery/PppdRecord.h"
#include "shell/Probes.h"

namespace {

struct RunRecordState {
  std::string id;
  std::unique_ptr<RunJournal> journal;  // null when the run is not journaled
  std::vector<RunPhase> begun;          // phases whose beginning was recorded
  std::string stateDirectory;           // where pppd's old mode is kept; "" when not journaled
};

// The journal could not record a phase's beginning or end: the log and the
// report say so, since a run cut short then is not repaired at the next start.
void TellJournalFailed(RunPhase phase, const std::string& problem) {
  Event event;
  event.kind = EventKind::JournalFailed;
  event.details = {{"phase", std::string(PhaseName(phase))}, {"reason", problem}};
  Emit(std::move(event));
}

RunRecordState& Current() {
  static RunRecordState state;
  return state;
}

std::vector<std::string> Commands(const CommandList& list) {
  std::vector<std::string> commands;
  ForEachCommand(list, [&](const ShortText& entry) { commands.push_back(entry.str()); });
  return commands;
}

// Runs `commands` (a recorded list) one after another, failing or not, with
// their error output captured; the failures in order.
std::vector<CommandFailure> RunRecorded(const InstallerState& state, const std::vector<std::string>& commands) {
  ShellContext shell = state.Shell();
  std::vector<CommandFailure> failures;
  for (const std::string& command : commands) {
    WaitStatus status = shell.Run(command + std::string(ErrorCaptureSuffix));
    if (status != 0) failures.push_back({command, status, CaptureExcerpt(state)});
  }
  return failures;
}

ProbeAnswer RunAction(const InstallerState& state, RunPhase phase, ProbeAnswer (*action)(const ShellContext&)) {
  BeginRunPhase(state, phase);
  ListEvents events("setup action");
  ProbeAnswer done = action(state.Shell());
  EndRunPhase(phase);
  return done;
}

}  // namespace

void StartRunRecord(bool journaled, const std::string& directory, bool keepsState) {
  RunRecordState& current = Current();
  current.id = NewRunIdentity();
  SetCommandVariable(kRunIdentityVariable, current.id);
  current.begun.clear();
  current.journal = journaled ? std::make_unique<RunJournal>(directory) : nullptr;
  current.stateDirectory = keepsState ? directory : "";
}

const std::string& RunIdentity() { return Current().id; }

void BeginRunPhase(const InstallerState& state, RunPhase phase) {
  RunRecordState& current = Current();
  if (!current.journal || ListTransactionActive()) return;
  if (!current.journal->Started()) {
    RunRecord record;
    record.id = current.id;
    record.restoreList = Commands(state.script.restoreList);
    record.cleanUpList = Commands(state.script.cleanUpList);
    record.unInstallList = Commands(state.script.unInstallList);
    // A journal that cannot be written leaves the run as it was before
    // journals: it goes on, and a kill now would need a repair by hand.
    std::string problem = current.journal->Start(record, phase);
    if (problem.empty()) {
      current.begun.push_back(phase);
    } else {
      TellJournalFailed(phase, problem);
    }
    return;
  }
  std::string problem = current.journal->Mark(true, phase);
  if (problem.empty()) {
    current.begun.push_back(phase);
  } else {
    TellJournalFailed(phase, problem);
  }
}

void EndRunPhase(RunPhase phase) {
  RunRecordState& current = Current();
  auto found = std::find(current.begun.begin(), current.begun.end(), phase);
  if (!current.journal || found == current.begun.end()) return;
  // Between phases nothing is half done: the journal goes, and a run that
  // ends anywhere now (a signal at a question, an error) leaves no trace.
  if (current.begun.size() == 1) {
    std::string problem = current.journal->Finish(phase);
    if (problem.empty()) {
      current.begun.clear();
    } else {
      TellJournalFailed(phase, problem);
    }
    return;
  }
  if (std::string problem = current.journal->Mark(false, phase); !problem.empty()) {
    TellJournalFailed(phase, problem);
    return;
  }
  current.begun.erase(found);
}

ProbeAnswer RunSetUidAction(const InstallerState& state) {
  // pppd's mode from before is kept first, so that an uninstallation can put
  // it back; a record that cannot be written does not stop the action, as a
  // journal that cannot be written does not stop the run.
  const std::string& directory = Current().stateDirectory;
  std::string problem;
  bool recorded = !directory.empty() && RecordPppdMode(directory, &problem);
  ProbeAnswer done = RunAction(state, RunPhase::SetUid, MakePppdSetUid);
  if (!done.yes && recorded) DropPppdRecord(directory);
  return done;
}

std::optional<mode_t> PutBackPppdMode() {
  const std::string& directory = Current().stateDirectory;
  if (directory.empty()) return std::nullopt;
  return RestorePppdMode(directory);
}

ProbeAnswer RunIpScriptsAction(const InstallerState& state) {
  return RunAction(state, RunPhase::IpScripts, InstallIpScripts);
}

RunRepair RepairInterruptedRun(const InstallerState& state, const std::string& directory,
                               const std::function<void(std::size_t text, const std::string& what)>& announce) {
  RunRepair repair;
  std::optional<RunRecord> record = ReadRunJournal(directory, repair.error);
  if (!repair.error.empty()) {
    repair.outcome = RunRepair::Outcome::Refused;
    return repair;
  }
  if (!record) return repair;
  if (record->open.empty()) {
    // The run ended between its phases: nothing was left half done.
    RemoveRunJournal(directory);
    return repair;
  }
  // The repair's commands are the interrupted run's, and so is the identity
  // they see: its backup is theirs.
  SetCommandVariable(kRunIdentityVariable, record->id);
  ShellContext shell = state.Shell();
  auto action = [&](std::size_t label, ProbeAnswer (*run)(const ShellContext&)) {
    if (repair.captureProblem != CaptureProblem::None) return;
    announce(label, {});
    ProbeAnswer done = run(shell);
    repair.captureProblem = done.problem;
    if (done.problem == CaptureProblem::None && !done.yes) {
      repair.failures.push_back({state.messages.Console(label).str(), -1, CaptureExcerpt(state)});
    }
  };
  if (record->IsOpen(RunPhase::Install) || record->IsOpen(RunPhase::Restore)) {
    announce(ConsoleText::RunRepairUndo,
             state.messages.Console(record->IsOpen(RunPhase::Install) ? ConsoleText::ChangeInstallation
                                                                       : ConsoleText::ChangeRestore)
                 .str());
    repair.failures = RunRecorded(state, record->restoreList);
  } else if (record->IsOpen(RunPhase::Uninstall)) {
    announce(ConsoleText::RunRepairUninstall, {});
    repair.failures = RunRecorded(state, record->unInstallList);
  } else if (record->IsOpen(RunPhase::SetUid) || record->IsOpen(RunPhase::IpScripts)) {
    if (record->IsOpen(RunPhase::SetUid)) action(ConsoleText::RunRepairSetUid, MakePppdSetUid);
    if (record->IsOpen(RunPhase::IpScripts)) action(ConsoleText::RunRepairIpScripts, InstallIpScripts);
  } else if (record->IsOpen(RunPhase::CleanUp)) {
    announce(ConsoleText::RunRepairCleanUp, {});
    repair.failures = RunRecorded(state, record->cleanUpList);
  } else {
    announce(ConsoleText::RunRepairBackupDropped, {});
  }
  SetCommandVariable(kRunIdentityVariable, RunIdentity());
  if (!repair.failures.empty() || repair.captureProblem != CaptureProblem::None) {
    repair.outcome = RunRepair::Outcome::Failed;
    return repair;
  }
  RemoveRunJournal(directory);
  repair.outcome = RunRepair::Outcome::Repaired;
  return repair;
}
