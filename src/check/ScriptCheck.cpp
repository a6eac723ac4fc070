#include "check/ScriptCheck.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "check/CommandWords.h"
#include "check/ShellSyntax.h"
#include "engine/Runners.h"
#include "script/InstallScript.h"

namespace {

constexpr const char* kFile = "Install.conf";
// How every report of a refusal ends.
constexpr std::string_view kRefusesScript = "; the installer refuses the script";
constexpr std::string_view kRefusesLine = "; the installer refuses lines over 255";

std::string Header(std::size_t section) { return kScriptSections[section].header; }

// The byte length of every line of the file, split at LF, CR LF and CR as
// the reader splits it (only for telling how long a refused line is).
std::vector<std::size_t> LineLengths(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::size_t> lengths;
  std::size_t length = 0;
  for (std::size_t at = 0; at < content.size(); ++at) {
    char c = content[at];
    if (c != '\n' && c != '\r') {
      ++length;
      continue;
    }
    if (c == '\r' && at + 1 < content.size() && content[at + 1] == '\n') ++at;
    lengths.push_back(length);
    length = 0;
  }
  if (length > 0) lengths.push_back(length);
  return lengths;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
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
  std::optional<std::size_t> nearest;
  std::size_t nearestDistance = 0;
  for (std::size_t section = 0; section < std::size(kScriptSections); ++section) {
    std::string name = Lower(Header(section));
    name = name.substr(1, name.size() - 2);
    std::size_t distance = EditDistance(word, name);
    if (distance > (name.size() > 6 ? 2u : 1u)) continue;
    if (!nearest || distance < nearestDistance) nearest = section, nearestDistance = distance;
  }
  return nearest;
}

// Whether `path` lies in the distribution (relative to `dir`).
bool InDistribution(const std::string& dir, const std::string& path) {
  struct stat info {};
  return ::stat((dir + "/" + path).c_str(), &info) == 0;
}

bool IsBlankLine(std::string_view text) {
  return !text.empty() && text.find_first_not_of(" \t") == std::string_view::npos;
}

// Whether an [UnInstall] command takes away `path`: it names the path, or
// removes a directory above it recursively.
bool Removes(const std::vector<std::string>& unInstall, const std::string& path) {
  for (const std::string& command : unInstall) {
    for (const std::string& word : CommandWordsOf(command)) {
      if (word == path) return true;
    }
    bool recursive = command.find("rm -r") != std::string::npos ||
                     command.find("rm -fr") != std::string::npos ||
                     command.find("rm -Rf") != std::string::npos ||
                     command.find("rm -rf") != std::string::npos ||
                     command.find("rm -R") != std::string::npos;
    if (!recursive) continue;
    for (const std::string& word : CommandWordsOf(command)) {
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
  std::string path = dir + "/" + kFile;
  std::vector<ScriptLine> lines;
  if (!ScanInstallScript(path, [&lines](const ScriptLine& line) { lines.push_back(line); })) {
    findings.Error(kFile, 0, "missing or unreadable; the installer stops without it");
    return;
  }
  std::vector<std::size_t> lengths = LineLengths(path);

  // What the installer refuses.
  std::set<std::size_t> refused;
  for (const ScriptLine& line : lines) {
    if (line.problem.empty()) continue;
    refused.insert(line.number);
    if (line.cut) {
      std::size_t length = line.number <= lengths.size() ? lengths[line.number - 1] : 256;
      findings.Error(kFile, line.number,
                     "command line is " + std::to_string(length) +
                         " bytes" + std::string(kRefusesLine));
    } else {
      findings.Error(kFile, line.number, line.problem + std::string(kRefusesScript));
    }
  }
  InstallScript script;
  ScriptReadOutcome outcome = ReadInstallScript(path, script);
  // A refusal of the script as a whole (no command to install) rather
  // than of a line.
  bool refusedWhole = outcome.result == ScriptReadResult::Refused && !refused.count(outcome.line);
  if (refusedWhole) {
    findings.Error(kFile, outcome.line, outcome.problem + std::string(kRefusesScript));
    refused.insert(outcome.line);
  }

  // The shape of the sections.
  std::map<std::size_t, std::size_t> headerLine;       // section -> line of its first header
  std::map<std::size_t, std::size_t> commandCount;     // section -> non-empty commands
  std::map<std::size_t, std::vector<const ScriptLine*>> commands;  // section -> its commands
  std::size_t lastBodyEnd = 0;  // line of the empty line that ended the last body
  std::size_t lastBodySection = 0;
  bool inIgnoredRun = false;
  std::set<std::size_t> misplaced;  // headers that run as commands
  for (const ScriptLine& line : lines) {
    if (line.role != ScriptLineRole::Header) continue;
    auto [first, isFirst] = headerLine.emplace(line.section, line.number);
    if (!isFirst) {
      findings.Warning(kFile, line.number,
                       Header(line.section) + " again (first at line " +
                           std::to_string(first->second) +
                           "): its commands replace the first one's, entry by entry");
    }
  }
  for (const ScriptLine& line : lines) {
    std::string_view text = line.text.view();
    switch (line.role) {
      case ScriptLineRole::Header:
        inIgnoredRun = false;
        break;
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
                           "\"" + std::string(text) + "\" is not a section header; did you mean " +
                               Header(*section) + "? The lines after it are ignored");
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
        if (text.empty()) {
          lastBodyEnd = line.number;
          lastBodySection = line.section;
          break;
        }
        if (refused.count(line.number) || line.entry >= kCommandListSize) break;
        ++commandCount[line.section];
        commands[line.section].push_back(&line);
        bool namesHeader = false;
        for (const ScriptSection& section : kScriptSections) {
          if (Contains(text, section.header)) namesHeader = true;
        }
        std::optional<std::size_t> lookalike = LookalikeHeader(text);
        if (namesHeader || lookalike) {
          misplaced.insert(line.number);
          findings.Error(kFile, line.number,
                         "\"" + std::string(text) + "\" lies inside the " + Header(line.section) +
                             " section and runs as a command; end that section with an empty "
                             "line before it");
        } else if (IsBlankLine(text)) {
          findings.Warning(kFile, line.number,
                           "a line of blanks inside the " + Header(line.section) +
                               " section runs as an empty command; a section ends only at a "
                               "line that is really empty");
        }
        break;
      }
    }
  }

  constexpr std::size_t kBackup = 0, kInstall = 1, kRestore = 3, kUnInstall = 4;
  if (refusedWhole) {
    // Said above, in the installer's words.
  } else if (!headerLine.count(kInstall)) {
    findings.Error(kFile, 0, "no [Install] section: there is nothing to install");
  } else if (commandCount[kInstall] == 0) {
    findings.Error(kFile, headerLine[kInstall], "the [Install] section holds no command");
  }
  if (headerLine.count(kBackup) && !headerLine.count(kRestore)) {
    findings.Warning(kFile, headerLine[kBackup],
                     "[Backup] without [Restore]: a saved installation is never put back");
  }
  if (headerLine.count(kRestore) && !headerLine.count(kBackup)) {
    findings.Warning(kFile, headerLine[kRestore],
                     "[Restore] without [Backup]: nothing saves what it would put back");
  }
  if (!headerLine.count(kUnInstall)) {
    findings.Warning(kFile, 0, "no [UnInstall] section: dravik-setup -u removes nothing");
  }

  // Every command through the shell's syntax check, as it is run: list
  // commands get the error capture appended, the wizard runs [Install]
  // commands unchanged.
  std::vector<const ScriptLine*> checked;
  for (const ScriptLine& line : lines) {
    if (!shellTools) break;
    if (line.role != ScriptLineRole::Command || line.text.empty() || refused.count(line.number) ||
        misplaced.count(line.number) || line.entry >= kCommandListSize)
      continue;
    std::optional<std::string> error = ShellSyntaxError(line.text.str());
    if (!error) error = ShellSyntaxError(line.text.str() + std::string(ErrorCaptureSuffix));
    if (error) {
      findings.Error(kFile, line.number, "shell syntax: " + *error);
    } else {
      checked.push_back(&line);
    }
  }
  std::string together;
  for (const ScriptLine* line : checked) together += line->text.str() + "\n";
  std::optional<std::vector<ShellCheckNote>> notes;
  if (!checked.empty()) notes = ShellCheckNotes(together);
  if (notes) {
    for (const ShellCheckNote& note : *notes) {
      if (note.line == 0 || note.line > checked.size()) continue;
      findings.Warning(kFile, checked[note.line - 1]->number, "shellcheck: " + note.message);
    }
  }

  // Copies whose source the distribution lacks, and what [Install] puts in
  // place that [UnInstall] leaves behind.
  std::vector<std::string> unInstall;
  for (const ScriptLine* line : commands[kUnInstall]) unInstall.push_back(line->text.str());
  for (std::size_t section = 0; section < std::size(kScriptSections); ++section) {
    for (const ScriptLine* line : commands[section]) {
      for (const CopyCommand& copy : CopyCommandsOf(line->text.str())) {
        for (const std::string& source : copy.sources) {
          if (!copy.symbolic && IsPlainRelativePath(source) && !InDistribution(dir, source)) {
            findings.Error(kFile, line->number,
                           copy.program + " source \"" + source +
                               "\" is not in the distribution; the command will fail");
          }
        }
        if (section != kInstall || !headerLine.count(kUnInstall)) continue;
        for (const std::string& placed : copy.Destinations()) {
          if (!placed.empty() && placed[0] == '/' && !Removes(unInstall, placed)) {
            findings.Warning(kFile, line->number,
                             "[UnInstall] never removes \"" + placed +
                                 "\", which this command puts in place");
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
