#include "engine/Runners.h"

namespace {
void RunList(const InstallerState& state, const CommandList& list) {
  ShellContext shell = state.Shell();
  ForEachCommand(list, [&](const ShortText& entry) { shell.Run(WithErrorCapture(entry)); });
}
}  // namespace

std::string WithErrorCapture(const ShortText& entry) {
  return entry.str() + std::string(ErrorCaptureSuffix);
}

void RunBackupList(const InstallerState& state) { RunList(state, state.script.backupList); }

void RunRestoreList(const InstallerState& state) { RunList(state, state.script.restoreList); }

void RunCleanUpList(const InstallerState& state) {
  RunList(state, state.script.cleanUpList);
  state.Shell().Run("rm ./stdout");
}
