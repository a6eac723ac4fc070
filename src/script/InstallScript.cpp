#include "script/InstallScript.h"

#include "text/FillIn.h"
#include "text/LineReader.h"

namespace {

// Walks one section body. The current line is left as the line that ended
// the body.
void ScanBody(LineReader& reader, ShortText& current, std::size_t section,
              const std::function<void(const ScriptLine&)>& visit) {
  const char* header = kScriptSections[section].header;
  std::size_t counter = 0;
  while (!reader.AtEnd() && !current.empty()) {
    current = reader.ReadLine();
    ScriptLine line{reader.LineNumber(), current, reader.LastLineCut(), reader.LastLineLength(),
                    ScriptLineRole::Comment, section, 0, {}};
    if (current.First() == '#') {
      visit(line);
      continue;
    }
    line.role = ScriptLineRole::Command;
    line.entry = counter;
    if (line.cut) {
      line.problem = "a command line is longer than 255 bytes";
      line.kind = ScriptProblem::LineTooLong;
    } else if (current.view().find('\0') != std::string_view::npos) {
      // The shell gets the command as a C string: a NUL byte would end it
      // early and drop the rest, the error capture suffix included.
      line.problem = "a command line contains a NUL byte";
      line.kind = ScriptProblem::NulByte;
    } else if (counter == kCommandListSize) {
      line.problem = std::string("the ") + header + " section has more commands than its " +
                     std::to_string(kCommandListSize) + " entries hold";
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
  while (!reader.AtEnd()) {
    ShortText current = reader.ReadLine();
    ScriptLine line{reader.LineNumber(), current, reader.LastLineCut(), reader.LastLineLength(),
                    ScriptLineRole::Outside, 0, 0, {}};
    if (current.First() == '#') {
      line.role = ScriptLineRole::Comment;
      visit(line);
      continue;
    }
    bool named = false;
    for (std::size_t section = 0; section < std::size(kScriptSections); ++section) {
      if (!Contains(current.view(), kScriptSections[section].header)) continue;
      named = true;
      visit({reader.LineNumber(), current, reader.LastLineCut(), reader.LastLineLength(),
             ScriptLineRole::Header, section, 0, {}});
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
  ScriptAssembler assembler(script);
  ScanInstallScript(reader, [&assembler](const ScriptLine& line) { assembler.Take(line); });
  if (reader.ReadFailed()) {
    ScriptReadOutcome failed;
    failed.result = ScriptReadResult::ReadFailed;
    return failed;
  }
  ScriptReadOutcome outcome = assembler.Outcome();
  if (outcome.result == ScriptReadResult::Loaded) script = assembler.Script();
  return outcome;
}

void ScriptAssembler::Take(const ScriptLine& line) {
  if (refusal_.result == ScriptReadResult::Refused) return;
  if (!line.problem.empty()) {
    refusal_ = {ScriptReadResult::Refused, line.number, line.problem, line.kind,
                line.role == ScriptLineRole::Command ? kScriptSections[line.section].header : ""};
  } else if (line.role == ScriptLineRole::Command && line.entry < kCommandListSize) {
    (read_.*kScriptSections[line.section].list)[line.entry] = line.text;
  }
}

ScriptReadOutcome ScriptAssembler::Outcome() const {
  if (refusal_.result != ScriptReadResult::Loaded) return refusal_;
  // A script that installs nothing is a damaged one (cut short, wrong line
  // ends, not a script at all): running it would report success for nothing.
  bool installs = false;
  ForEachCommand(read_.installList, [&](const ShortText&) { installs = true; });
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
