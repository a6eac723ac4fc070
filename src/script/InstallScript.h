// The installation script Install.conf: five sections of shell command lines.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/Process.h"
#include "text/ShortText.h"

class LineReader;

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

enum class ScriptReadResult {
  Loaded,
  NotFound,
  Refused,
  ReadFailed,  // a read of the file failed part way: what was read is not the script
};

// Why a script is refused.
enum class ScriptProblem { None, LineTooLong, NulByte, TooManyCommands, NoInstallCommands };

struct ScriptReadOutcome {
  ScriptReadResult result = ScriptReadResult::Loaded;
  std::size_t line = 0;    // the offending line when Refused
  std::string problem;     // what is wrong with it when Refused
  ScriptProblem kind = ScriptProblem::None;
  std::string section;     // the section's header, for TooManyCommands
};

// The sections in the order in which a line is tested against their headers.
struct ScriptSection {
  const char* header;
  CommandList InstallScript::*list;
};
inline constexpr ScriptSection kScriptSections[] = {
    {"[Backup]", &InstallScript::backupList},   {"[Install]", &InstallScript::installList},
    {"[CleanUp]", &InstallScript::cleanUpList}, {"[Restore]", &InstallScript::restoreList},
    {"[UnInstall]", &InstallScript::unInstallList},
};

// What one line of the script is to the reader.
enum class ScriptLineRole {
  Outside,  // neither a header nor part of a body: ignored
  Comment,  // first character "#": ignored
  Header,   // names a section; the body that follows is its list
  Command,  // an entry of a section's list (the empty line ending a body too)
};

struct ScriptLine {
  std::size_t number = 0;  // counted from 1
  std::string_view text;   // as the reader holds it, until the visit returns
  bool cut = false;        // the line was longer than 255 bytes
  std::size_t length = 0;  // its whole length in bytes, without the line end
  ScriptLineRole role = ScriptLineRole::Outside;
  std::size_t section = 0;  // index in kScriptSections (Header, Command)
  std::size_t entry = 0;    // index in the section's list (Command)
  // Why the script cannot be held because of this line; empty when it can.
  std::string_view problem;
  ScriptProblem kind = ScriptProblem::None;
};

// Walks the script at `path` the way ReadInstallScript reads it and calls
// `visit` for every line (a line can be visited twice: the last line of a
// file that ends a body may name a later section too). It goes on past
// problems, so every one of them is seen; of the lines past a section's
// last entry only the first one carries a problem. False when the file
// cannot be opened.
bool ScanInstallScript(const std::string& path, const std::function<void(const ScriptLine&)>& visit);
// The same over a reader that is already open (a file, or bytes in memory).
void ScanInstallScript(LineReader& reader, const std::function<void(const ScriptLine&)>& visit);

// The problem of a script whose [Install] section holds no command (line 0).
inline constexpr const char* kNoInstallCommandsProblem = "the [Install] section holds no command";

// What reading a script's lines gives, for a caller that walks them itself
// (the distribution check): handed every line that ScanInstallScript visits,
// in order, it fills the lists of a script as ReadInstallScript would, and
// gives the outcome that ReadInstallScript would give over the same lines.
class ScriptAssembler {
 public:
  // Fills the lists of `script`, which outlives the assembler, over what
  // they hold. Unless Keep() is called, they are put back as they were when
  // the assembler ends.
  explicit ScriptAssembler(InstallScript& script) : script_(script) {}
  ScriptAssembler(const ScriptAssembler&) = delete;
  ScriptAssembler& operator=(const ScriptAssembler&) = delete;
  ~ScriptAssembler();
  void Take(const ScriptLine& line);
  // The outcome once every line was taken.
  ScriptReadOutcome Outcome() const;
  // Leaves the lists as the lines filled them.
  void Keep() { replaced_.clear(); }

 private:
  InstallScript& script_;
  // Every entry that a line replaced, once, with what it held before: a
  // script is rarely refused, so only the entries written are saved, not
  // the whole script.
  std::vector<std::pair<ShortText*, ShortText>> replaced_;
  std::bitset<std::size(kScriptSections) * kCommandListSize> saved_;
  ScriptReadOutcome refusal_;  // Loaded until a line is refused
};

// Reads the script at `path` over `script`. A script that cannot be held
// without losing commands (a command line over 255 bytes, or more commands in
// a section than its list holds), or that holds no install command (line 0,
// kNoInstallCommandsProblem), is Refused and `script` stays unchanged; so
// it stays when the file is NotFound or a read of it failed (ReadFailed).
ScriptReadOutcome ReadInstallScript(const std::string& path, InstallScript& script);
// The same over a reader that is already open; never NotFound.
ScriptReadOutcome ReadInstallScript(LineReader& reader, InstallScript& script);

// The lines that say why a script is refused: %1 is the line, %2 the
// section's header, %3 the size of its list. English unless the caller
// gives the language file's.
struct ScriptRefusalTexts {
  std::string lineTooLong = "Error: Install.conf line %1 is longer than 255 bytes; nothing was run.";
  std::string nulByte = "Error: Install.conf line %1 contains a NUL byte; nothing was run.";
  std::string tooManyCommands = "Error: Install.conf is damaged: line %1, too many commands in %2.";
  std::string commandLimit = "A section holds %1 commands (%2 at the file's end); nothing was run.";
  std::string noInstallCommands = "Error: the [Install] section of Install.conf holds no command; nothing was run.";
};

// The line that says why `outcome` (Refused) was refused.
std::string ScriptRefusalLine(const ScriptReadOutcome& outcome, const ScriptRefusalTexts& texts);

// Reads programDir + "/Install.conf" into `script`. When the file is missing
// or refused: the one line (no line end) that says why, "Error: Install.conf
// file not found!" or the refusal from `texts`, with kExitCannotWork; when
// a read of it failed: "Error: cannot read <path>", with kExitIoError. The
// caller writes the line and ends the run with the status.
[[nodiscard]] std::optional<RunStop> LoadInstallScript(InstallScript& script, const std::string& programDir,
                                                       const ScriptRefusalTexts& texts = {});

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
