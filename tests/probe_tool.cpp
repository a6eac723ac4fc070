// Drives the installer's probes, prerequisite check and list runners one at a
// time, for the end-to-end tests. Usage:
//   dravik-probe DIR OPERATION [MARKER...]
// DIR holds Install.conf and english.lng and becomes the working directory.
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "console/ConsoleProbes.h"
#include "engine/InstallerState.h"
#include "engine/Runners.h"
#include "engine/WizardSteps.h"
#include "shell/Prerequisites.h"
#include "shell/Probes.h"
#include "text/Process.h"

namespace {
// One lower-case word and a newline per answer, so a caller can compare the output line by line.
void Say(bool value) { WriteOut(value ? "true\n" : "false\n"); }
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: dravik-probe DIR OPERATION [MARKER...]\n");
    // 64 marks a wrong call, here and for an unknown operation below; 65 means DIR could not be
    // entered.
    return 64;
  }
  InstallerState state;
  state.programDir = argv[1];
  if (::chdir(argv[1]) != 0) return 65;
  std::optional<RunStop> problem = LoadLanguage(state.messages, state.programDir, Language::English);
  // The script is loaded only once the language is in; the first stop met is printed and its own
  // status ends the program, before the operation's name is looked at.
  if (!problem) problem = LoadInstallScript(state.script, state.programDir);
  if (problem) {
    WriteOut(problem->line + "\n");
    return problem->status;
  }
  ShellContext shell = state.Shell();
  std::string operation = argv[2];
  if (operation == "super-user") {
    Say(IsSuperUser());
  } else if (operation == "running") {
    Say(Answered(shell, IsProductRunning(shell)));
  } else if (operation == "previous") {
    Say(Answered(shell, FindPreviousInstallation(shell)));
  } else if (operation == "setuid") {
    Say(Answered(shell, MakePppdSetUid(shell)));
  } else if (operation == "ip-scripts") {
    Say(Answered(shell, InstallIpScripts(shell)));
  } else if (operation == "report") {
    // On failure this branch adds no line of its own; the status alone tells it from success.
    if (!ReportPrerequisites(shell, state.messages)) return kExitCannotWork;
    WriteOut("all present\n");
  } else if (operation == "rows") {
    PrerequisiteFilling filling = FillPrerequisiteRows(state);
    for (const StepRow& row : filling.rows) WriteOut(row.label + "|" + (row.ok ? "ok" : "missing") + "\n");
    WriteOut(std::string("all present: ") + (filling.allPresent ? "true" : "false") + "\n");
    WriteOut(std::string("previous: ") + (state.previousInstallFound ? "true" : "false") + "\n");
  } else if (operation == "backup") {
    // Nothing the list runners return is looked at: when one comes back, the program ends with
    // kExitOk.
    RunBackupList(state);
  } else if (operation == "restore") {
    RunRestoreList(state);
  } else if (operation == "clean-up") {
    RunCleanUpList(state);
  } else if (operation == "contains") {
    // Markers start at argv[3]: two markers give two lines, in their order, and none gives no
    // output.
    for (int i = 3; i < argc; ++i) Say(Answered(shell, OutputContains(shell, argv[i])));
  } else {
    std::fprintf(stderr, "unknown operation %s\n", operation.c_str());
    return 64;
  }
  // A "false" answer ends here too, so callers must read the output, not the status.
  return kExitOk;
}
