// The installation script Install.conf: five sections of shell command lines.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "text/ShortText.h"

inline constexpr std::size_t kCommandListSize = 32;

// One section's commands; an empty entry ends the list.
using CommandList = std::array<ShortText, kCommandListSize>;

struct InstallScript {
  CommandList backupList;
  CommandList installList;
  CommandList cleanUpList;
  CommandList restoreList;
  CommandList unInstallList;
};

inline constexpr const char* kInstallScriptName = "Install.conf";

enum class ScriptReadResult { Loaded, NotFound, Refused };

struct ScriptReadOutcome {
  ScriptReadResult result = ScriptReadResult::Loaded;
  std::size_t line = 0;    // the offending line when Refused
  std::string problem;     // what is wrong with it when Refused
};

// Reads the script at `path` over `script`. A script that cannot be held
// without losing commands (a command line over 255 bytes, or more commands in
// a section than its list holds) is Refused and `script` stays unchanged.
ScriptReadOutcome ReadInstallScript(const std::string& path, InstallScript& script);

// Reads programDir + "/Install.conf" into `script`. When the file is missing
// or refused it writes one line to standard output and ends the process with
// kExitCannotWork.
void LoadInstallScript(InstallScript& script, const std::string& programDir);

// True when `pattern` occurs in `text` (byte for byte, case-sensitive); the
// empty pattern occurs in every text.
bool Contains(std::string_view text, std::string_view pattern);

// The destination of a copy or link command: the text from its last blank to
// its end (the blank included), or the empty text when the command contains
// neither "cp " nor "ln ".
ShortText CopyDestination(const ShortText& command);

// Calls `run` for every command of `list`: entry 0 is looked at even when it
// is empty (and skipped then), and the run ends at the next empty entry or
// after entry 31.
template <typename Function>
void ForEachCommand(const CommandList& list, Function&& run) {
  for (std::size_t index = 0; index < list.size(); ++index) {
    if (!list[index].empty()) run(list[index]);
    if (index + 1 < list.size() && list[index + 1].empty()) break;
  }
}
