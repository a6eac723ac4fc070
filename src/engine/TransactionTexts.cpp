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

std::string CommitFailureText(const MessageTables& messages, const std::string& error) {
  return WithReason(messages.Console(ConsoleText::CommitFailed).view(), {}, error) + "\n" +
         messages.Console(ConsoleText::CommitRolledBack).str();
}

std::string RecoveryText(const MessageTables& messages, const RecoveryResult& result, bool asked) {
  auto text = [&](std::size_t index) { return messages.Console(index).view(); };
  const std::string what = ChangeName(messages, result.what);
  switch (result.outcome) {
    case RecoveryOutcome::Nothing:
      return asked ? std::string(text(ConsoleText::NothingToRecover)) : std::string();
    case RecoveryOutcome::RolledForward:
      return FillIn(text(ConsoleText::RecoveryCompleted), {what});
    case RecoveryOutcome::RolledBack:
      return FillIn(text(ConsoleText::RecoveryUndone), {what});
    case RecoveryOutcome::Refused:
      return WithReason(text(ConsoleText::RecoveryRefused), {}, result.error);
    case RecoveryOutcome::Failed:
      return WithReason(text(ConsoleText::RecoveryFailed), {what}, result.error);
  }
  return {};
}
