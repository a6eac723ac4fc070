#include "check/LanguageCheck.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <vector>

#include "check/Utf8.h"
#include "text/LineReader.h"
#include "lang/Language.h"
#include "lang/MessageIndex.h"

namespace {

// The widest console text that a terminal of 80 columns shows on one line.
constexpr std::size_t kConsoleColumns = 79;

// One language file as the installer reads it, with line numbers.
struct ReadFile {
  std::string name;
  bool opened = false;
  std::size_t consoleHeader = 0;  // line of [LToC], 0 when none
  std::size_t guiHeader = 0;      // line of [LToG], 0 when none
  std::vector<LanguageEntry> console;  // console texts 1.. before [LToG]
  std::vector<LanguageEntry> gui;      // wizard texts 1..
  std::optional<LanguageEntry> droppedGui;  // the last line, never a text
  std::size_t lastLine = 0;

  const LanguageEntry* Console(std::size_t index) const {
    return index >= 1 && index <= console.size() ? &console[index - 1] : nullptr;
  }
  const LanguageEntry* Gui(std::size_t index) const {
    return index >= 1 && index <= gui.size() ? &gui[index - 1] : nullptr;
  }
};

ReadFile Read(const std::string& dir, const std::string& name) {
  ReadFile file;
  file.name = name;
  std::vector<LanguageEntry> console;
  file.opened = ScanLanguageFile(dir + "/" + name, [&](const LanguageEntry& entry) {
    file.lastLine = std::max(file.lastLine, entry.line);
    bool isConsole = entry.block == LanguageEntry::Block::Console;
    if (entry.index == 0) {
      (isConsole ? file.consoleHeader : file.guiHeader) = entry.line;
      if (!isConsole && entry.dropped) file.droppedGui = entry;
      return;
    }
    if (isConsole) {
      if (!entry.dropped) console.push_back(entry);
    } else if (entry.dropped) {
      file.droppedGui = entry;
    } else {
      file.gui.push_back(entry);
    }
  });
  // The console block runs on through [LToG] to the end of the file; its
  // texts are those before the [LToG] line.
  for (const LanguageEntry& entry : console) {
    if (file.guiHeader > file.consoleHeader && entry.line >= file.guiHeader) break;
    file.console.push_back(entry);
  }
  return file;
}

// A line that looks like `header` but is not exactly it.
std::optional<std::size_t> LookalikeLine(const std::string& path, const std::string& header) {
  LineReader reader;
  if (!reader.Open(path)) return std::nullopt;
  std::string lower;
  for (char c : header) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  while (!reader.AtEnd()) {
    ShortText line = reader.ReadLine();
    std::string text;
    for (char c : line.view()) {
      if (c != ' ' && c != '\t') text += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (text == lower && line.view() != header) return reader.LineNumber();
  }
  return std::nullopt;
}

std::string Quote(const ShortText& text) { return Quoted(text.str()); }

void CheckOneFile(const std::string& dir, const ReadFile& file, TextMeasure& measure,
                  Findings& findings) {
  const std::string& name = file.name;
  if (!file.opened) {
    findings.Error(name, 0, "missing or unreadable; the installer stops without it");
    return;
  }
  for (const char* header : {"[LToC]", "[LToG]"}) {
    bool present = std::string(header) == "[LToC]" ? file.consoleHeader : file.guiHeader;
    if (present) continue;
    std::string message = std::string("no ") + header + " line: the " +
                          (std::string(header) == "[LToC]" ? "console" : "wizard") +
                          " texts are not read";
    if (std::optional<std::size_t> near = LookalikeLine(dir + "/" + name, header)) {
      findings.Error(name, *near, message + " (this line is not one: the header must be exactly " +
                                      header + ")");
    } else {
      findings.Error(name, 0, message);
    }
  }
  if (file.consoleHeader && file.guiHeader && file.guiHeader < file.consoleHeader) {
    findings.Error(name, file.guiHeader,
                   "[LToG] comes before [LToC]: the wizard block runs to the end of the file and "
                   "must come last");
  }

  // How many texts.
  if (file.consoleHeader) {
    if (file.console.size() < ConsoleText::LastAppended) {
      std::size_t missing = file.console.size() + 1;
      std::size_t at = file.guiHeader > file.consoleHeader ? file.guiHeader : file.lastLine;
      findings.Error(name, at,
                     "console text " + std::to_string(missing) + " is missing: only " +
                         std::to_string(file.console.size()) + " of " +
                         std::to_string(ConsoleText::LastAppended) +
                         " console texts (a missing line shifts every later text)");
    } else if (file.console.size() > ConsoleText::LastAppended) {
      findings.Warning(name, file.console[ConsoleText::LastAppended].line,
                       std::to_string(file.console.size()) + " console texts; only " +
                           std::to_string(ConsoleText::LastAppended) +
                           " are read (a line too many shifts every later text)");
    }
  }
  constexpr std::size_t kGuiTexts = kGuiMessageCount - 1;
  if (file.guiHeader) {
    if (file.gui.size() < kGuiTexts) {
      std::size_t missing = file.gui.size() + 1;
      if (file.droppedGui && file.droppedGui->index == missing && !file.droppedGui->text.empty()) {
        findings.Error(name, file.droppedGui->line,
                       "the last line of the file is never read as a text: wizard text " +
                           std::to_string(missing) + " needs one more line after it");
      } else {
        findings.Error(name, file.lastLine,
                       "wizard text " + std::to_string(missing) + " is missing: only " +
                           std::to_string(file.gui.size()) + " of " + std::to_string(kGuiTexts) +
                           " wizard texts (the last line of the file is never read as one)");
      }
    } else if (file.gui.size() > kGuiTexts) {
      findings.Warning(name, file.gui[kGuiTexts].line,
                       std::to_string(file.gui.size()) + " wizard texts; only " +
                           std::to_string(kGuiTexts) +
                           " are read (a line too many shifts every later text)");
    }
  }

  for (const LanguageEntry& entry : file.console) {
    if (entry.index > ConsoleText::LastAppended) break;
    std::string which = "console text " + std::to_string(entry.index);
    if (entry.cut) {
      findings.Warning(name, entry.line, which + " is longer than 255 bytes; the installer keeps the first 255");
    }
    std::size_t columns = TerminalColumns(entry.text.view());
    if (columns > kConsoleColumns) {
      findings.Warning(name, entry.line,
                       which + " is " + std::to_string(columns) + " columns wide; a terminal of 80 "
                       "columns breaks it mid-word (at most " + std::to_string(kConsoleColumns) + ")");
    }
  }

  std::map<std::size_t, TextPlace> places;
  for (const TextPlace& place : WizardTextPlaces()) places.emplace(place.index, place);
  for (const LanguageEntry& entry : file.gui) {
    if (entry.index > kGuiTexts) break;
    std::string which = "wizard text " + std::to_string(entry.index) + " " + Quote(entry.text);
    if (entry.cut) {
      findings.Warning(name, entry.line, which + " is longer than 255 bytes; the installer keeps the first 255");
    }
    if (FirstNonUtf8Byte(entry.text.view()) != std::string_view::npos) {
      findings.Warning(name, entry.line,
                       which + " is not UTF-8; the wizard shows replacement marks for its bad bytes");
    }
    auto place = places.find(entry.index);
    if (place == places.end() || entry.text.empty()) continue;
    if (std::optional<std::string> problem = FitProblem(place->second, entry.text.str(), measure)) {
      findings.Warning(name, entry.line, which + " " + *problem);
    }
  }
}

bool LeadingBlank(std::string_view text) { return !text.empty() && (text.front() == ' ' || text.front() == '\t'); }
bool TrailingBlank(std::string_view text) { return !text.empty() && (text.back() == ' ' || text.back() == '\t'); }

// The second file against the first, text by text; findings go to the
// second file's lines.
void Compare(const ReadFile& first, const ReadFile& second, Findings& findings) {
  auto compare = [&](const LanguageEntry* a, const LanguageEntry* b, const std::string& which,
                     bool blanksMatter) {
    if (!a || !b) return;
    if (a->text.empty() != b->text.empty()) {
      findings.Warning(second.name, b->line,
                       which + " is " + (b->text.empty() ? "empty" : "not empty") + " here but " +
                           (a->text.empty() ? "empty" : "not empty") + " in " + first.name);
      return;
    }
    if (!blanksMatter) return;
    if (LeadingBlank(a->text.view()) != LeadingBlank(b->text.view())) {
      findings.Warning(second.name, b->line,
                       which + (LeadingBlank(b->text.view()) ? " begins" : " does not begin") +
                           " with a blank here, unlike in " + first.name);
    }
    if (TrailingBlank(a->text.view()) != TrailingBlank(b->text.view())) {
      findings.Warning(second.name, b->line,
                       which + (TrailingBlank(b->text.view()) ? " ends" : " does not end") +
                           " with a blank here, unlike in " + first.name +
                           " (the console continues such a text on its line)");
    }
  };
  // Where one file has a text more or less, every later text is shifted and
  // comparing them says nothing new.
  bool consoleComplete = first.console.size() == ConsoleText::LastAppended && second.console.size() == ConsoleText::LastAppended;
  bool guiComplete = first.gui.size() == kGuiMessageCount - 1 && second.gui.size() == kGuiMessageCount - 1;
  for (std::size_t index = 1; consoleComplete && index <= ConsoleText::LastAppended; ++index) {
    compare(first.Console(index), second.Console(index), "console text " + std::to_string(index), true);
  }
  for (std::size_t index = 1; guiComplete && index < kGuiMessageCount; ++index) {
    compare(first.Gui(index), second.Gui(index), "wizard text " + std::to_string(index), false);
  }
}

}  // namespace

void CheckLanguageFiles(const std::string& dir, TextMeasure& measure, Findings& findings) {
  ReadFile english = Read(dir, LanguageFileNames[static_cast<int>(Language::English)]);
  ReadFile magyar = Read(dir, LanguageFileNames[static_cast<int>(Language::Hungarian)]);
  CheckOneFile(dir, english, measure, findings);
  CheckOneFile(dir, magyar, measure, findings);
  if (english.opened && magyar.opened) Compare(english, magyar, findings);
}
