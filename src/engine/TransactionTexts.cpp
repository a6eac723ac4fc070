#include "engine/TransactionTexts.h"

#include "lang/MessageIndex.h"
#include "text/FillIn.h"

namespace {

// The journal records what was being changed by a fixed word; the user
// reads it in their language.
std::string ChangeName(const MessageTables& messages, const std::string& what) {
  if (what == "installation") return messages.Console(ConsoleText::ChangeInstallation).str();
  if (what == "restore") return messages.Console(ConsoleText::ChangeRestore).str();
  if (what == "uninstallation") return messages.Console(ConsoleText::ChangeUninstallation).str();
  return what.empty() ? messages.Console(ConsoleText::ChangeInstallation).str() : what;
}

}  // namespace

std::string ApplyingChangesText(const MessageTables& messages) {
  return messages.Console(ConsoleText::ApplyingChanges).str();
}

std::string CommitFailureText(const MessageTables& messages, const CommitResult& failed) {
  std::string text;
  if (!failed.unsafeDirectory.empty()) {
    text = WithReason(messages.Console(ConsoleText::CommitUnsafeDirectory).view(), {}, failed.unsafeDirectory);
  } else if (!failed.unfaithful.empty()) {
    // Each entry (for a process, its program) on a line of its own, the
    // reason below it.
    text = messages.Console(ConsoleText::CommitNotFaithful).str();
    for (const UnfaithfulEntry& entry : failed.unfaithful) {
      const std::string pid = std::to_string(entry.pid);
      std::string reason;
      switch (entry.why) {
        case Unfaithful::OtherNames: reason = messages.Console(ConsoleText::NotFaithfulOtherNames).str(); break;
        case Unfaithful::NewLink: reason = messages.Console(ConsoleText::NotFaithfulNewLink).str(); break;
        case Unfaithful::Protected: reason = messages.Console(ConsoleText::NotFaithfulProtected).str(); break;
        case Unfaithful::OpenForWriting:
          reason = FillIn(messages.Console(ConsoleText::NotFaithfulOpenForWriting).view(), {pid, entry.program});
          break;
        case Unfaithful::ProcessRuns:
          reason = FillIn(messages.Console(ConsoleText::NotFaithfulProcessRuns).view(), {pid});
          break;
        case Unfaithful::ServiceManager:
          reason = FillIn(messages.Console(ConsoleText::NotFaithfulServiceManager).view(), {pid});
          break;
        case Unfaithful::FileFlags:
          reason = FillIn(messages.Console(ConsoleText::NotFaithfulFileFlags).view(), {pid});
          break;
        case Unfaithful::FreeSpace:
          reason = FillIn(messages.Console(ConsoleText::NotFaithfulFreeSpace).view(), {pid});
          break;
      }
      text += "\n  " + entry.path + "\n    " + reason;
    }
  } else if (!failed.memoryRanOut.empty()) {
    text = FillIn(messages.Console(ConsoleText::CommitMemoryRanOut).view(), {failed.memoryRanOut});
  } else if (!failed.changedMeanwhile.empty()) {
    text = messages.Console(ConsoleText::CommitChangedMeanwhile).str();
    for (const std::string& path : failed.changedMeanwhile) text += "\n  " + path;
  } else {
    text = WithReason(messages.Console(ConsoleText::CommitFailed).view(), {}, failed.error);
  }
  // Only a commit refused or undone whole left the system as it was; else
  // the journal stays and the next start (or --recover) finishes the work.
  return text + "\n" +
         messages.Console(failed.undone ? ConsoleText::CommitRolledBack : ConsoleText::RunRepairFailedHint).str();
}

std::string RecoveryText(const MessageTables& messages, const RecoveryResult& result, bool asked) {
  auto text = [&](std::size_t index) { return messages.Console(index).view(); };
  const std::string what = ChangeName(messages, result.what);
  switch (result.outcome) {
    case RecoveryOutcome::Nothing:
      return asked ? std::string(text(ConsoleText::NothingToRecover)) : std::string();
    case RecoveryOutcome::RolledForward:
      // Every change is in place; what it kept and could not remove is
      // named on a line of its own.
      return FillIn(text(ConsoleText::RecoveryCompleted), {what}) +
             (result.error.empty() ? std::string() : "\n" + result.error);
    case RecoveryOutcome::Undone:
      // A failed commit's undo was finished: the system is as it was.
      return FillIn(text(ConsoleText::RecoveryUndoFinished), {what});
    case RecoveryOutcome::RolledBack:
      return FillIn(text(ConsoleText::RecoveryUndone), {what});
    case RecoveryOutcome::Refused:
      return WithReason(text(ConsoleText::RecoveryRefused), {}, result.error);
    case RecoveryOutcome::Failed:
      return WithReason(text(ConsoleText::RecoveryFailed), {what}, result.error);
  }
  return {};
}
