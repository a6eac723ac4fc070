#include "check/ScriptCheck.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "check/CheckedFile.h"
#include "check/ShellSyntax.h"
#include "engine/Runners.h"
#include "script/CommandWords.h"
#include "script/InstallScript.h"
#include "text/LineReader.h"

namespace {

constexpr const char* kFile = "Install.conf";
// How every report of a refusal ends.
constexpr std::string_view kRefusesScript = "; the installer refuses the script";
constexpr std::string_view kRefusesLine = "; the installer refuses lines over 255";

std::string Header(std::size_t section) { return kScriptSections[section].header; }

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The edit distance of `a` and `b`. One row of the table, on the stack
// when `b` is as short as a section's name.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::array<std::size_t, 16> onStack{};
  std::vector<std::size_t> onHeap;
  std::size_t* row = onStack.data();
  if (b.size() >= onStack.size()) {
    onHeap.resize(b.size() + 1);
    row = onHeap.data();
  }
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The section header that `text` looks like a misspelling of: a bracketed
// word alone on its line (blanks around it allowed) that differs from a
// header in letter case or in a letter or two, or a header with blanks
// inside the brackets. Nothing when it looks like none.
std::optional<std::size_t> LookalikeHeader(std::string_view text) {
  std::size_t first = text.find_first_not_of(" \t");
  std::size_t last = text.find_last_not_of(" \t");
  if (first == std::string_view::npos || text[first] != '[' || text[last] != ']') return std::nullopt;
  std::string word;
  for (char c : text.substr(first + 1, last - first - 1)) {
    if (c != ' ' && c != '\t') word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (word.empty()) return std::nullopt;
  // The sections' names in lower case, without their brackets.
  static const std::array<std::string, std::size(kScriptSections)> kNames = [] {
    std::array<std::string, std::size(kScriptSections)> names;
    for (std::size_t section = 0; section < names.size(); ++section) {
      std::string header = Lower(Header(section));
      names[section] = header.substr(1, header.size() - 2);
    }
    return names;
  }();
  std::optional<std::size_t> nearest;
  std::size_t nearestDistance = 0;
  for (std::size_t section = 0; section < kNames.size(); ++section) {
    const std::string& name = kNames[section];
    // The distance is at least the difference in length.
    std::size_t apart =
        word.size() > name.size() ? word.size() - name.size() : name.size() - word.size();
    if (apart > (name.size() > 6 ? 2u : 1u)) continue;
    std::size_t distance = EditDistance(word, name);
    if (distance > (name.size() > 6 ? 2u : 1u)) continue;
    if (!nearest || distance < nearestDistance) nearest = section, nearestDistance = distance;
  }
  return nearest;
}

// Whether `path` lies in the distribution (relative to `dir`). `whole` is
// where the whole path is made; its room serves the next call.
bool InDistribution(const std::string& dir, const std::string& path, std::string& whole) {
  whole.assign(dir).append("/").append(path);
  struct stat info {};
  return ::stat(whole.c_str(), &info) == 0;
}

bool IsBlankLine(std::string_view text) {
  return !text.empty() && text.find_first_not_of(" \t") == std::string_view::npos;
}

// An [UnInstall] command as Removes looks at it: its words, and whether it
// removes recursively.
struct Removal {
  std::vector<std::string> words;
  bool recursive = false;
};

Removal RemovalOf(const std::string& command) {
  bool recursive = command.find("rm -r") != std::string::npos || command.find("rm -fr") != std::string::npos ||
                   command.find("rm -Rf") != std::string::npos || command.find("rm -rf") != std::string::npos ||
                   command.find("rm -R") != std::string::npos;
  return {CommandWordsOf(command), recursive};
}

// Whether an [UnInstall] command takes away `path`: it names the path, or
// removes a directory above it recursively.
bool Removes(const std::vector<Removal>& unInstall, const std::string& path) {
  for (const Removal& removal : unInstall) {
    for (const std::string& word : removal.words) {
      if (word == path) return true;
    }
    if (!removal.recursive) continue;
    for (const std::string& word : removal.words) {
      std::string directory = word;
      while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
      if (directory.size() > 1 && directory[0] == '/' && path.rfind(directory + "/", 0) == 0)
        return true;
    }
  }
  return false;
}

}  // namespace

void CheckInstallScript(const std::string& dir, Findings& findings, bool shellTools) {
  LineReader reader;
  std::optional<FileProblem> problem = OpenCheckedFile(dir, kFile, reader);
  if (!problem || problem->exists) findings.Checked(kFile);
  if (problem) {
    findings.Error(kFile, 0,
                   problem->what + (problem->absent ? "; the installer stops without it" : ""));
    return;
  }
  CheckInstallScript(reader, dir, findings, shellTools);
}

void CheckInstallScript(LineReader& reader, const std::string& dir, Findings& findings,
                        bool shellTools) {
  // One pass over the file as the installer reads it. Of the commands, only
  // those the installer would hold are kept: a section given again replaces
  // its entries one by one, as it does for the installer.
  struct Command {
    std::size_t number = 0;
    std::string text;
    bool misplaced = false;  // a header that runs as a command
    std::size_t section = 0;
  };
  constexpr std::size_t kSections = std::size(kScriptSections);
  std::array<std::array<std::optional<Command>, kCommandListSize>, kSections> held;
  // Of each section, the line of its first header; 0 when it has none.
  std::array<std::size_t, kSections> headerLine{};
  // The refused lines in their order, told after the other findings.
  std::vector<std::pair<std::size_t, std::string>> refusals;
  // The installer's own reading of the same lines, for a refusal of the
  // script as a whole.
  InstallScript installerLists;
  ScriptAssembler installer{installerLists};
  std::size_t lastBodyEnd = 0;  // line of the empty line that ended the last body
  std::size_t lastBodySection = 0;
  bool inIgnoredRun = false;
  bool anyRefused = false;
  ScanInstallScript(reader, [&](const ScriptLine& line) {
    installer.Take(line);
    std::string_view text = line.text;
    // What the installer refuses.
    if (!line.problem.empty()) {
      anyRefused = true;
      if (line.cut) {
        refusals.emplace_back(line.number, "command line is " + std::to_string(line.length) +
                                               " bytes" + std::string(kRefusesLine));
      } else {
        refusals.emplace_back(line.number, std::string(line.problem).append(kRefusesScript));
      }
      if (line.role == ScriptLineRole::Command && line.entry < kCommandListSize) {
        held[line.section][line.entry].reset();
      }
      return;
    }
    switch (line.role) {
      case ScriptLineRole::Header: {
        inIgnoredRun = false;
        std::size_t& first = headerLine[line.section];
        if (first == 0) first = line.number;
        if (first != line.number) {
          findings.Warning(kFile, line.number,
                           Header(line.section) + " again (first at line " + std::to_string(first) +
                               "): its commands replace the first one's, entry by entry",
                           Rank::Header);
        }
        break;
      }
      case ScriptLineRole::Comment:
        break;
      case ScriptLineRole::Outside:
        // One finding for a run of ignored lines.
        if (text.empty()) {
          inIgnoredRun = false;
          break;
        }
        if (inIgnoredRun) break;
        inIgnoredRun = true;
        if (std::optional<std::size_t> section = LookalikeHeader(text)) {
          findings.Warning(kFile, line.number,
                           Quoted(text) + " is not a section header; did you mean " +
                               Header(*section) + "? The lines after it are ignored",
                           Rank::Header);
        } else if (lastBodyEnd > 0) {
          findings.Warning(kFile, line.number,
                           "this line and those up to the next empty line lie outside every "
                           "section and are ignored: the empty line " +
                               std::to_string(lastBodyEnd) + " ended the " +
                               Header(lastBodySection) + " section");
        } else {
          findings.Warning(kFile, line.number,
                           "this line and those up to the next empty line lie outside every "
                           "section and are ignored");
        }
        break;
      case ScriptLineRole::Command: {
        if (line.entry >= kCommandListSize) break;
        std::optional<Command>& slot = held[line.section][line.entry];
        if (text.empty()) {
          lastBodyEnd = line.number;
          lastBodySection = line.section;
          slot.reset();
          break;
        }
        slot = Command{line.number, std::string(text), false, line.section};
        bool namesHeader = false;
        for (const ScriptSection& section : kScriptSections) {
          if (Contains(text, section.header)) namesHeader = true;
        }
        if (namesHeader || LookalikeHeader(text)) {
          slot->misplaced = true;
          findings.Error(kFile, line.number,
                         Quoted(text, 60) + " lies inside the " + Header(line.section) +
                             " section and runs as a command; end that section with an empty "
                             "line before it",
                         Rank::Header);
        } else if (IsBlankLine(text)) {
          findings.Warning(kFile, line.number,
                           "a line of blanks inside the " + Header(line.section) +
                               " section runs as an empty command; a section ends only at a "
                               "line that is really empty");
        }
        break;
      }
    }
  });
  if (reader.ReadFailed()) findings.ReadFailed(reader.Path());
  for (auto& [number, message] : refusals) findings.Refusal(kFile, number, std::move(message));

  // The commands the installer would hold, in the order of their lines (a
  // section's commands are those of `all` in that section).
  std::vector<const Command*> all;
  all.reserve(kSections * kCommandListSize);
  std::array<std::size_t, kSections> heldCount{};
  for (std::size_t section = 0; section < kSections; ++section) {
    for (const std::optional<Command>& command : held[section]) {
      if (command) all.push_back(&*command), ++heldCount[section];
    }
  }
  std::sort(all.begin(), all.end(), [](const Command* a, const Command* b) { return a->number < b->number; });

  constexpr std::size_t kBackup = 0, kInstall = 1, kRestore = 3, kUnInstall = 4;
  // A refusal of the script as a whole: no line is refused, yet nothing is
  // installed. The installer's own reader says so, in its words.
  if (!anyRefused) {
    ScriptReadOutcome outcome = installer.Outcome();
    if (outcome.result == ScriptReadResult::Refused) {
      findings.Refusal(kFile, outcome.line, outcome.problem + std::string(kRefusesScript));
    } else if (headerLine[kInstall] == 0) {
      findings.Error(kFile, 0, "no [Install] section: there is nothing to install");
    }
  } else if (headerLine[kInstall] == 0) {
    findings.Error(kFile, 0, "no [Install] section: there is nothing to install");
  } else if (heldCount[kInstall] == 0) {
    findings.Error(kFile, headerLine[kInstall], "the [Install] section holds no command");
  }
  if (headerLine[kBackup] != 0 && headerLine[kRestore] == 0) {
    findings.Warning(kFile, headerLine[kBackup],
                     "[Backup] without [Restore]: a saved installation is never put back");
  }
  if (headerLine[kRestore] != 0 && headerLine[kBackup] == 0) {
    findings.Warning(kFile, headerLine[kRestore],
                     "[Restore] without [Backup]: nothing saves what it would put back");
  }
  if (headerLine[kUnInstall] == 0) {
    findings.Warning(kFile, 0, "no [UnInstall] section: dravik-setup -u removes nothing");
  }

  // Every command through the shell's syntax check, as it is run: list
  // commands get the error capture appended, the wizard runs [Install]
  // commands unchanged.
  std::vector<const Command*> candidates;
  std::vector<std::string> lines;  // each command alone, then with the capture
  for (const Command* command : all) {
    if (!shellTools) break;
    if (command->misplaced) continue;
    candidates.push_back(command);
    lines.push_back(command->text);
    lines.push_back(command->text + std::string(ErrorCaptureSuffix));
  }
  std::vector<std::optional<std::string>> syntax;
  if (!lines.empty()) syntax = ShellSyntaxErrors(lines);
  std::vector<const Command*> checked;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::optional<std::string>& error = syntax[2 * i] ? syntax[2 * i] : syntax[2 * i + 1];
    if (error) {
      findings.Error(kFile, candidates[i]->number, "shell syntax: " + *error);
    } else {
      checked.push_back(candidates[i]);
    }
  }
  std::string together;
  for (const Command* command : checked) {
    // A command that is only a comment does nothing; handed on as it is it
    // would be a directive that switches shellcheck's notes off.
    std::size_t first = command->text.find_first_not_of(" \t");
    together += (first != std::string::npos && command->text[first] == '#' ? ":" : command->text) + "\n";
  }
  if (!checked.empty()) {
    ShellCheckRun run = RunShellCheck(together);
    if (!run.problem.empty()) {
      findings.Warning(kFile, 0, "shellcheck could not check the commands (" + run.problem + ")");
    }
    for (const ShellCheckNote& note : run.notes) {
      if (note.line == 0 || note.line > checked.size()) continue;
      findings.Warning(kFile, checked[note.line - 1]->number, "shellcheck: " + note.message);
    }
  }

  // Copies whose source the distribution lacks, and what [Install] puts in
  // place that [UnInstall] leaves behind.
  // The [UnInstall] commands' words, made once, when a destination is
  // looked for in them.
  std::vector<Removal> unInstall;
  bool unInstallRead = false;
  std::string sourcePath;
  for (std::size_t section = 0; section < kSections; ++section) {
    for (const Command* command : all) {
      if (command->section != section || command->misplaced) continue;
      for (const CopyCommand& copy : CopyCommandsOf(command->text)) {
        for (const std::string& source : copy.sources) {
          if (!copy.symbolic && IsPlainRelativePath(source) && !InDistribution(dir, source, sourcePath)) {
            findings.Error(kFile, command->number,
                           copy.program + " source " + Quoted(source, 60) +
                               " is not in the distribution; the command will fail");
          }
        }
        if (section != kInstall || headerLine[kUnInstall] == 0) continue;
        for (const std::string& placed : copy.Destinations()) {
          if (placed.empty() || placed[0] != '/') continue;
          if (!unInstallRead) {
            for (const Command* removal : all) {
              if (removal->section == kUnInstall) unInstall.push_back(RemovalOf(removal->text));
            }
            unInstallRead = true;
          }
          if (!Removes(unInstall, placed)) {
            findings.Warning(kFile, command->number,
                             "[UnInstall] never removes " + Quoted(placed, 60) +
                                 ", which this command puts in place");
          }
        }
      }
    }
  }
}

bool SaysTheInstallerRefuses(const Finding& finding) {
  auto endsWith = [&finding](std::string_view end) {
    return finding.file == kFile && finding.message.size() >= end.size() &&
           finding.message.compare(finding.message.size() - end.size(), end.size(), end) == 0;
  };
  // The quoted lines of other findings stand inside them, never at the end.
  return endsWith(kRefusesScript) || endsWith(kRefusesLine);
}
