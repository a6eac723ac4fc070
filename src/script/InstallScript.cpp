#include "script/InstallScript.h"

#include "text/FillIn.h"
#include "text/LineReader.h"

namespace {

// Why a section's line past its last entry cannot be held, made once.
std::string_view TooManyCommandsProblem(std::size_t section) {
  static const auto kProblems = [] {
    std::array<std::string, std::size(kScriptSections)> problems;
    for (std::size_t at = 0; at < problems.size(); ++at) {
      problems[at] = std::string("the ") + kScriptSections[at].header + " section has more commands than its " +
                     std::to_string(kCommandListSize) + " entries hold";
    }
    return problems;
  }();
  return kProblems[section];
}

// The line `reader` read last, held in `text`, as a line of `role`.
ScriptLine LineRead(const LineReader& reader, const ShortText& text, ScriptLineRole role, std::size_t section) {
  ScriptLine line;
  line.number = reader.LineNumber();
  line.text = text.view();
  line.cut = reader.LastLineCut();
  line.length = reader.LastLineLength();
  line.role = role;
  line.section = section;
  return line;
}

// Walks one section body. The current line is left as the line that ended
// the body.
void ScanBody(LineReader& reader, ShortText& current, std::size_t section,
              const std::function<void(const ScriptLine&)>& visit) {
  std::size_t counter = 0;
  while (!reader.AtEnd() && !current.empty()) {
    reader.ReadLine(current);
    ScriptLine line = LineRead(reader, current, ScriptLineRole::Comment, section);
    if (current.First() == '#') {
      visit(line);
      continue;
    }
    line.role = ScriptLineRole::Command;
    line.entry = counter;
    if (line.cut) {
      line.problem = "a command line is longer than 255 bytes";
      line.kind = ScriptProblem::LineTooLong;
    } else if (line.text.find('\0') != std::string_view::npos) {
      // The shell gets the command as a C string: a NUL byte would end it
      // early and drop the rest, the error capture suffix included.
      line.problem = "a command line contains a NUL byte";
      line.kind = ScriptProblem::NulByte;
    } else if (counter == kCommandListSize) {
      line.problem = TooManyCommandsProblem(section);
      line.kind = ScriptProblem::TooManyCommands;
    }
    ++counter;
    visit(line);
  }
}

}  // namespace

bool ScanInstallScript(const std::string& path, const std::function<void(const ScriptLine&)>& visit) {
  LineReader reader;
  if (!reader.Open(path)) return false;
  ScanInstallScript(reader, visit);
  return true;
}

void ScanInstallScript(LineReader& reader, const std::function<void(const ScriptLine&)>& visit) {
  // Every line is read into this one text, which keeps its room.
  ShortText current;
  while (!reader.AtEnd()) {
    reader.ReadLine(current);
    ScriptLine line = LineRead(reader, current, ScriptLineRole::Outside, 0);
    if (current.First() == '#') {
      line.role = ScriptLineRole::Comment;
      visit(line);
      continue;
    }
    bool named = false;
    for (std::size_t section = 0; section < std::size(kScriptSections); ++section) {
      if (!Contains(current.view(), kScriptSections[section].header)) continue;
      named = true;
      visit(LineRead(reader, current, ScriptLineRole::Header, section));
      ScanBody(reader, current, section, visit);
    }
    if (!named) visit(line);
  }
}

// A script that cannot be held without losing commands is refused at its
// first such line.
ScriptReadOutcome ReadInstallScript(const std::string& path, InstallScript& script) {
  LineReader reader;
  if (!reader.Open(path)) {
    ScriptReadOutcome missing;
    missing.result = ScriptReadResult::NotFound;
    return missing;
  }
  return ReadInstallScript(reader, script);
}

ScriptReadOutcome ReadInstallScript(LineReader& reader, InstallScript& script) {
  // The lines are put into `script` as they come; the assembler puts back
  // what they replaced unless the script is kept.
  ScriptAssembler assembler(script);
  ScanInstallScript(reader, [&assembler](const ScriptLine& line) { assembler.Take(line); });
  if (reader.ReadFailed()) {
    ScriptReadOutcome failed;
    failed.result = ScriptReadResult::ReadFailed;
    return failed;
  }
  ScriptReadOutcome outcome = assembler.Outcome();
  if (outcome.result == ScriptReadResult::Loaded) assembler.Keep();
  return outcome;
}

ScriptAssembler::~ScriptAssembler() {
  for (auto& [entry, before] : replaced_) *entry = std::move(before);
}

void ScriptAssembler::Take(const ScriptLine& line) {
  if (refusal_.result == ScriptReadResult::Refused) return;
  if (!line.problem.empty()) {
    refusal_ = {ScriptReadResult::Refused, line.number, std::string(line.problem), line.kind,
                line.role == ScriptLineRole::Command ? kScriptSections[line.section].header : ""};
  } else if (line.role == ScriptLineRole::Command && line.entry < kCommandListSize) {
    ShortText& entry = (script_.*kScriptSections[line.section].list)[line.entry];
    std::size_t slot = line.section * kCommandListSize + line.entry;
    if (!saved_[slot]) {
      saved_[slot] = true;
      if (replaced_.empty()) replaced_.reserve(saved_.size());
      // A copy: the entry keeps its room for the line's text.
      replaced_.emplace_back(&entry, entry);
    }
    entry.Assign(line.text);
  }
}

ScriptReadOutcome ScriptAssembler::Outcome() const {
  if (refusal_.result != ScriptReadResult::Loaded) return refusal_;
  // A script that installs nothing is a damaged one (cut short, wrong line
  // ends, not a script at all): running it would report success for nothing.
  bool installs = false;
  ForEachCommand(script_.installList, [&](const ShortText&) { installs = true; });
  if (!installs) {
    return {ScriptReadResult::Refused, 0, kNoInstallCommandsProblem, ScriptProblem::NoInstallCommands, {}};
  }
  return refusal_;
}

std::string ScriptRefusalLine(const ScriptReadOutcome& outcome, const ScriptRefusalTexts& texts) {
  const std::string line = std::to_string(outcome.line);
  switch (outcome.kind) {
    case ScriptProblem::LineTooLong:
      return FillIn(texts.lineTooLong, {line});
    case ScriptProblem::NulByte:
      return FillIn(texts.nulByte, {line});
    case ScriptProblem::TooManyCommands:
      // A list has kCommandListSize entries, and the empty line that ends a
      // section takes one of them: only the file's last section holds them
      // all with commands.
      return FillIn(texts.tooManyCommands, {line, outcome.section}) + "\n" +
             FillIn(texts.commandLimit,
                    {std::to_string(kCommandListSize - 1), std::to_string(kCommandListSize)});
    case ScriptProblem::NoInstallCommands:
      return texts.noInstallCommands;
    case ScriptProblem::None:
      break;
  }
  return "Error: Install.conf" + (outcome.line > 0 ? " line " + line : std::string()) + ": " + outcome.problem +
         "; nothing was run.";
}

std::optional<RunStop> LoadInstallScript(InstallScript& script, const std::string& programDir,
                                         const ScriptRefusalTexts& texts) {
  std::string path = programDir + "/" + kInstallScriptName;
  ScriptReadOutcome outcome = ReadInstallScript(path, script);
  switch (outcome.result) {
    case ScriptReadResult::Loaded:
      return std::nullopt;
    case ScriptReadResult::NotFound:
      return RunStop{"Error: Install.conf file not found!", kExitCannotWork};
    case ScriptReadResult::Refused:
      return RunStop{ScriptRefusalLine(outcome, texts), kExitCannotWork};
    case ScriptReadResult::ReadFailed:
      return RunStop{"Error: cannot read " + path, kExitIoError};
  }
  return std::nullopt;
}

bool Contains(std::string_view text, std::string_view pattern) {
  return text.find(pattern) != std::string_view::npos;
}

ShortText CopyDestination(const ShortText& command) {
  if (!Contains(command.view(), "cp ") && !Contains(command.view(), "ln ")) return {};
  std::size_t blank = command.view().rfind(' ');
  return ShortText(command.view().substr(blank));
}
