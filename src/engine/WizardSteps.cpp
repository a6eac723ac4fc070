#include "engine/WizardSteps.h"

#include "engine/Runners.h"
#include "shell/Prerequisites.h"
#include "shell/Probes.h"

PrerequisiteFilling FillPrerequisiteRows(InstallerState& state) {
  PrerequisiteFilling filling;
  ShellContext shell = state.Shell();
  for (const PrerequisiteProbe& probe : PrerequisiteProbes) {
    bool present = ProbePresent(shell, probe);
    if (!present) filling.allPresent = false;
    filling.rows.push_back({probe.wizardLabel, present});
  }
  const std::string previousRow = state.messages.Gui(GuiText::PreviousInstallRow);
  if (FindPreviousInstallation(shell)) {
    state.previousInstallFound = true;
    filling.rows.push_back({previousRow, true});
    RunBackupList(state);
    filling.rows.push_back({state.messages.Gui(GuiText::BackupRow), true});
  } else {
    filling.rows.push_back({previousRow, true});
  }
  return filling;
}

InstallationResult RunInstallation(InstallerState& state, InstallationOptions options) {
  InstallationResult result;
  LoadInstallScript(state.script, state.programDir);
  ShellContext shell = state.Shell();
  for (const ShortText& entry : state.script.installList) {
    if (entry.empty()) break;
    bool ok = shell.Run(entry.str()) == 0;
    result.rows.push_back({entry.str(), ok});
    if (!ok) {
      result.succeeded = false;
      break;
    }
  }
  if (options.makePppdSetUid) {
    result.rows.push_back({state.messages.Gui(GuiText::SetUidRow), MakePppdSetUid(shell)});
  }
  if (options.installIpScripts) {
    result.rows.push_back({state.messages.Gui(GuiText::IpScriptsRow), InstallIpScripts(shell)});
  }
  if (!result.succeeded && state.previousInstallFound) {
    RunRestoreList(state);
    result.rows.push_back({state.messages.Gui(GuiText::RestoreRow), true});
  }
  return result;
}
