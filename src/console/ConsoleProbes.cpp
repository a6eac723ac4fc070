/*
 * Turns probe answers into console lines and a go-or-stop result. ReportPrerequisites passes each
 * probe's answer through Answered, so an unreadable capture ends the process there instead of
 * counting as a missing prerequisite.
 */
#include "console/ConsoleProbes.h"

#include "lang/MessageIndex.h"
#include "shell/Prerequisites.h"
#include "text/Process.h"

bool Answered(const ShellContext& context, const ProbeAnswer& answer) {
  if (answer.problem == CaptureProblem::None) return answer.yes;
  WriteOut(CaptureProblemLine(context, answer.problem) + "\n");
  // No return follows, so this relies on EndProcess not coming back.
  EndProcess(CaptureProblemStatus(answer.problem));
}

bool ReportPrerequisites(const ShellContext& context, const MessageTables& messages) {
  WriteOut(messages.Console(ConsoleText::PrerequisiteHeading).str() + "\n");
  for (std::size_t row : ConsoleProbeOrder) {
    const PrerequisiteProbe& probe = PrerequisiteProbes[row];
    // The name stays on screen while the probe runs.
    WriteOut(ShortText(probe.consoleLabel).view());
    if (Answered(context, CheckPrerequisite(context, probe))) {
      WriteOut(messages.Console(ConsoleText::PrerequisitePresent).str() + "\n");
      continue;
    }
    WriteOut(messages.Console(ConsoleText::PrerequisiteMissing).str() + "\n");
    // An explanation is three consecutive console texts: an index of 40 shows texts 40, 41 and 42.
    ShortText explanation = ShortText("\n") + messages.Console(probe.explanation).view() + "\n" +
                            messages.Console(probe.explanation + 1).view() + "\n" +
                            messages.Console(probe.explanation + 2).view();
    WriteOut(explanation.str() + "\n");
    return false;
  }
  return true;
}
