#include "engine/LoadScript.h"

#include "lang/MessageIndex.h"

void LoadScript(InstallerState& state) {
  auto text = [&](std::size_t index) { return state.messages.Console(index).str(); };
  ScriptRefusalTexts texts{text(ConsoleText::ScriptLineTooLong), text(ConsoleText::ScriptNulByte),
                           text(ConsoleText::ScriptTooManyCommands), text(ConsoleText::ScriptCommandLimit),
                           text(ConsoleText::ScriptNoInstallCommands)};
  LoadInstallScript(state.script, state.programDir, texts);
}
