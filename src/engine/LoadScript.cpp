/*
 * Passes the refusal lines in the user's language to LoadInstallScript, so state.messages must be
 * loaded first.
 */
#include "engine/LoadScript.h"

#include "lang/MessageIndex.h"

std::optional<RunStop> LoadScript(InstallerState& state) {
  // The texts below are matched to their fields by position.
  auto text = [&](std::size_t index) { return state.messages.Console(index).str(); };
  ScriptRefusalTexts texts{text(ConsoleText::ScriptLineTooLong), text(ConsoleText::ScriptNulByte),
                           text(ConsoleText::ScriptTooManyCommands), text(ConsoleText::ScriptCommandLimit),
                           text(ConsoleText::ScriptNoInstallCommands)};
  return LoadInstallScript(state.script, state.programDir, texts);
}
