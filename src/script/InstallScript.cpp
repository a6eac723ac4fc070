#include "script/InstallScript.h"

#include "text/LineReader.h"
#include "text/Process.h"

namespace {

struct Section {
  const char* header;
  CommandList InstallScript::*list;
};

// The order in which a line is tested against the headers.
constexpr Section kSections[] = {
    {"[Backup]", &InstallScript::backupList},   {"[Install]", &InstallScript::installList},
    {"[CleanUp]", &InstallScript::cleanUpList}, {"[Restore]", &InstallScript::restoreList},
    {"[UnInstall]", &InstallScript::unInstallList},
};

// Reads one section body into `list`. The current line is left as the line
// that ended the body. Returns false (with `outcome` filled) when the body
// cannot be held without losing a command.
bool ReadBody(LineReader& reader, ShortText& current, const char* header, CommandList& list,
              ScriptReadOutcome& outcome) {
  std::size_t counter = 0;
  while (!reader.AtEnd() && !current.empty()) {
    current = reader.ReadLine();
    if (current.First() == '#') continue;
    if (reader.LastLineCut()) {
      outcome = {ScriptReadResult::Refused, reader.LineNumber(),
                 "a command line is longer than 255 bytes"};
      return false;
    }
    // The shell gets the command as a C string: a NUL byte would end it
    // early and drop the rest, the error capture suffix included.
    if (current.view().find('\0') != std::string_view::npos) {
      outcome = {ScriptReadResult::Refused, reader.LineNumber(), "a command line contains a NUL byte"};
      return false;
    }
    if (counter >= list.size()) {
      outcome = {ScriptReadResult::Refused, reader.LineNumber(),
                 std::string("the ") + header + " section has more commands than its " +
                     std::to_string(list.size()) + " entries hold"};
      return false;
    }
    list[counter++] = current;
  }
  return true;
}

}  // namespace

ScriptReadOutcome ReadInstallScript(const std::string& path, InstallScript& script) {
  LineReader reader;
  if (!reader.Open(path)) return {ScriptReadResult::NotFound, 0, {}};
  InstallScript read = script;
  ScriptReadOutcome outcome;
  while (!reader.AtEnd()) {
    ShortText current = reader.ReadLine();
    if (current.First() == '#') continue;
    for (const Section& section : kSections) {
      if (!Contains(current.view(), section.header)) continue;
      if (!ReadBody(reader, current, section.header, read.*section.list, outcome)) return outcome;
    }
  }
  script = read;
  return outcome;
}

void LoadInstallScript(InstallScript& script, const std::string& programDir) {
  ShortText path = ShortText(programDir) + "/" + kInstallScriptName;
  ScriptReadOutcome outcome = ReadInstallScript(path.str(), script);
  switch (outcome.result) {
    case ScriptReadResult::Loaded:
      return;
    case ScriptReadResult::NotFound:
      WriteOut("Error: Install.conf file not found!\n");
      EndProcess(kExitCannotWork);
    case ScriptReadResult::Refused:
      WriteOut("Error: Install.conf line " + std::to_string(outcome.line) + ": " + outcome.problem +
               "; nothing was run.\n");
      EndProcess(kExitCannotWork);
  }
}

bool Contains(std::string_view text, std::string_view pattern) {
  return text.find(pattern) != std::string_view::npos;
}

ShortText CopyDestination(const ShortText& command) {
  if (!Contains(command.view(), "cp ") && !Contains(command.view(), "ln ")) return {};
  std::size_t blank = command.view().rfind(' ');
  return ShortText(command.view().substr(blank));
}
