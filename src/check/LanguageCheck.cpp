#include "check/LanguageCheck.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "check/CheckedFile.h"
#include "text/Utf8.h"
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
  std::size_t consoleCount = 0;  // console texts before [LToG], also those not kept
  std::size_t guiCount = 0;
  // The comments "# N:" that announce each text: the number a text line's
  // comment gives it, and the line of each block's "# N:" comment.
  std::map<std::size_t, std::size_t> announced;  // line -> N
  std::map<std::size_t, std::size_t> consoleComment, guiComment;  // N -> line

  const LanguageEntry* Console(std::size_t index) const {
    return index >= 1 && index <= console.size() ? &console[index - 1] : nullptr;
  }
  const LanguageEntry* Gui(std::size_t index) const {
    return index >= 1 && index <= gui.size() ? &gui[index - 1] : nullptr;
  }
};

// Of each block, the texts up to this number are kept; those past it are
// only counted (a file of any length holds the check to this much memory).
constexpr std::size_t kKeptTexts = 256;

// The number N of a comment "# N: ...", or nothing.
std::optional<std::size_t> AnnouncedNumber(std::string_view line) {
  if (line.size() < 4 || line[0] != '#' || line[1] != ' ') return std::nullopt;
  std::size_t end = line.find_first_not_of("0123456789", 2);
  if (end == 2 || end == std::string_view::npos || end > 6 || line[end] != ':') return std::nullopt;
  return std::stoul(std::string(line.substr(2, end - 2)));
}

// Reads the "# N:" comments of the file into `file`.
void ReadAnnouncements(const std::string& path, ReadFile& file, Findings& findings) {
  LineReader reader;
  if (!reader.Open(path)) return;
  std::map<std::size_t, std::size_t>* block = nullptr;
  std::size_t pending = 0;  // the number of the comment just read; 0 for none
  while (!reader.AtEnd()) {
    ShortText line = reader.ReadLine();
    if (line == std::string_view("[LToC]")) {
      block = &file.consoleComment;
    } else if (line == std::string_view("[LToG]")) {
      block = &file.guiComment;
    } else if (line.First() == '#') {
      std::optional<std::size_t> number = AnnouncedNumber(line.view());
      if (number && block && *number <= kKeptTexts) {
        block->emplace(*number, reader.LineNumber());
        pending = *number;
      }
      continue;
    }
    if (pending > 0 && file.announced.size() < 2 * kKeptTexts) file.announced[reader.LineNumber()] = pending;
    pending = 0;
  }
  if (reader.ReadFailed()) findings.ReadFailed(path);
}

ReadFile Read(const std::string& dir, const std::string& name, Findings& findings) {
  ReadFile file;
  file.name = name;
  std::optional<FileProblem> problem = CheckedFileProblem(dir, name);
  if (!problem || problem->exists) findings.Checked(name);
  if (problem) {
    findings.Error(name, 0, problem->what + (problem->absent ? "; the installer stops without it" : ""));
    return file;
  }
  ReadAnnouncements(dir + "/" + name, file, findings);
  LanguageFileRead read = ScanLanguageFile(dir + "/" + name, [&](const LanguageEntry& entry) {
    file.lastLine = std::max(file.lastLine, entry.line);
    bool isConsole = entry.block == LanguageEntry::Block::Console;
    if (entry.index == 0) {
      (isConsole ? file.consoleHeader : file.guiHeader) = entry.line;
      if (!isConsole && entry.dropped) file.droppedGui = entry;
      return;
    }
    if (isConsole) {
      // The console block runs on to the end of the file; its texts are
      // those before the [LToG] line.
      if (entry.dropped || entry.pastGuiHeader) return;
      if (entry.index <= kKeptTexts) file.console.push_back(entry);
      file.consoleCount = std::max(file.consoleCount, entry.index);
    } else if (entry.dropped) {
      file.droppedGui = entry;
    } else {
      if (entry.index <= kKeptTexts) file.gui.push_back(entry);
      file.guiCount = std::max(file.guiCount, entry.index);
    }
  });
  if (read == LanguageFileRead::ReadFailed) findings.ReadFailed(dir + "/" + name);
  file.opened = read != LanguageFileRead::NotFound;
  if (!file.opened) {
    findings.Error(name, 0, "missing or unreadable; the installer stops without it");
    return file;
  }
  return file;
}

// Where a text missing from a block really is, by the "# N:" comments: the
// first text line that its comment gives a later number than the one it is
// read as. The line where the missing text should stand (after its own
// comment, or that text line), and the text's number; nothing when the
// comments do not tell.
std::optional<std::pair<std::size_t, std::size_t>> Gap(const ReadFile& file,
                                                      const std::vector<LanguageEntry>& texts,
                                                      const std::map<std::size_t, std::size_t>& comments) {
  for (const LanguageEntry& entry : texts) {
    auto said = file.announced.find(entry.line);
    if (said == file.announced.end() || said->second == entry.index) continue;
    if (said->second < entry.index) return std::nullopt;
    auto comment = comments.find(entry.index);
    std::size_t line = comment != comments.end() && comment->second < entry.line ? comment->second + 1 : entry.line;
    return std::make_pair(line, entry.index);
  }
  return std::nullopt;
}

// A line that looks like `header` but is not exactly it.
std::optional<std::size_t> LookalikeLine(const std::string& path, const std::string& header,
                                         Findings& findings) {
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
  if (reader.ReadFailed()) findings.ReadFailed(path);
  return std::nullopt;
}

std::string Quote(const ShortText& text) { return Quoted(text.str()); }

// The two blocks, for the count of their texts.
struct Block {
  const char* what;  // "console", "wizard"
  std::size_t original;  // the last of the original texts
  std::size_t last;      // the last of the appended texts
  std::vector<LanguageEntry> ReadFile::*texts;
  std::size_t ReadFile::*count;
  std::map<std::size_t, std::size_t> ReadFile::*comments;
};
const Block kConsoleBlock{"console", ConsoleText::Last, ConsoleText::LastAppended, &ReadFile::console,
                          &ReadFile::consoleCount, &ReadFile::consoleComment};
const Block kGuiBlock{"wizard", GuiText::Spare, GuiText::LastAppended, &ReadFile::gui,
                      &ReadFile::guiCount, &ReadFile::guiComment};

// Checks how many texts a block holds: every original text, and the
// appended ones all or none (a file without them still works: the installer
// shows them in English). Returns the first text that a gap shown by the
// comments makes the installer read in the wrong place; npos when none.
std::size_t CheckCount(const ReadFile& file, const Block& block, Findings& findings) {
  const std::string& name = file.name;
  std::size_t count = file.*block.count;
  std::string what = block.what;
  std::size_t expected = count < block.original ? block.original : block.last;
  std::string of = "only " + std::to_string(count) + " of " + std::to_string(expected) + " " + what + " texts";
  if (auto gap = Gap(file, file.*block.texts, file.*block.comments)) {
    findings.Error(name, gap->first,
                   what + " text " + std::to_string(gap->second) + " is missing: " + of +
                       " (its comment \"# " + std::to_string(gap->second) +
                       ":\" is followed by no text line, so every later text is read one place early)");
    return gap->second;
  }
  std::size_t missing = count + 1;
  bool isConsole = &block == &kConsoleBlock;
  // The console texts end at [LToG]; the wizard texts at the file's last
  // line, which is never read as one.
  std::size_t end = isConsole && file.guiHeader > file.consoleHeader ? file.guiHeader : file.lastLine;
  const char* endWhy = isConsole ? "(a missing line shifts every later text)"
                                 : "(the last line of the file is never read as one)";
  bool lastLineMeant = !isConsole && file.droppedGui && file.droppedGui->index == missing &&
                       !file.droppedGui->text.empty();
  if (count < block.original) {
    if (lastLineMeant) {
      findings.Error(name, file.droppedGui->line,
                     "the last line of the file is never read as a text: " + what + " text " +
                         std::to_string(missing) + " needs one more line after it");
    } else {
      findings.Error(name, end, what + " text " + std::to_string(missing) + " is missing: " + of + " " + endWhy);
    }
  } else if (count < block.last && lastLineMeant) {
    findings.Warning(name, file.droppedGui->line,
                     "the last line of the file is never read as a text: " + what + " text " +
                         std::to_string(missing) +
                         " needs one more line after it (until then the installer shows it in English)");
  } else if (count > block.original && count < block.last) {
    findings.Warning(name, end,
                     what + " text " + std::to_string(missing) + " is missing: " + of +
                         "; the installer shows the missing ones in English");
  } else if (count > block.last) {
    findings.Warning(name, (file.*block.texts)[block.last].line,
                     std::to_string(count) + " " + what + " texts; only " + std::to_string(block.last) +
                         " are read (a line too many shifts every later text)");
  }
  return std::string::npos;
}

void CheckOneFile(const std::string& dir, const ReadFile& file, TextMeasure& measure,
                  Findings& findings) {
  const std::string& name = file.name;
  if (!file.opened) return;
  for (const char* header : {"[LToC]", "[LToG]"}) {
    bool present = std::string(header) == "[LToC]" ? file.consoleHeader : file.guiHeader;
    if (present) continue;
    std::string message = std::string("no ") + header + " line: the " +
                          (std::string(header) == "[LToC]" ? "console" : "wizard") +
                          " texts are not read";
    if (std::optional<std::size_t> near = LookalikeLine(dir + "/" + name, header, findings)) {
      findings.Error(name, *near,
                     message + " (this line is not one: the header must be exactly " + header + ")",
                     Rank::Header);
    } else {
      findings.Error(name, 0, message, Rank::Header);
    }
  }
  if (file.consoleHeader && file.guiHeader && file.guiHeader < file.consoleHeader) {
    findings.Error(name, file.guiHeader,
                   "[LToG] comes before [LToC]: the wizard block runs to the end of the file and "
                   "must come last",
                   Rank::Header);
  }

  // How many texts. Past a gap that the comments show, every text is read
  // one place early: the texts from there on are not checked one by one.
  std::size_t consoleShifted = std::string::npos, guiShifted = std::string::npos;
  if (file.consoleHeader) {
    consoleShifted = CheckCount(file, kConsoleBlock, findings);
  }
  if (file.guiHeader) {
    guiShifted = CheckCount(file, kGuiBlock, findings);
  }

  for (const LanguageEntry& entry : file.console) {
    if (entry.index > ConsoleText::LastAppended || entry.index >= consoleShifted) break;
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
    if (entry.index > GuiText::LastAppended || entry.index >= guiShifted) break;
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
  // Texts that one file holds and the other not, or that a gap shifts, are
  // not compared: comparing them says nothing new.
  auto comparable = [&](const Block& block) {
    std::size_t count = std::min(first.*block.count, second.*block.count);
    for (const ReadFile* file : {&first, &second}) {
      if (file->*block.count < block.original || Gap(*file, file->*block.texts, file->*block.comments)) return std::size_t{0};
    }
    return std::min(count, block.last);
  };
  std::size_t consoleTexts = comparable(kConsoleBlock), guiTexts = comparable(kGuiBlock);
  for (std::size_t index = 1; index <= consoleTexts; ++index) {
    compare(first.Console(index), second.Console(index), "console text " + std::to_string(index), true);
  }
  for (std::size_t index = 1; index <= guiTexts; ++index) {
    compare(first.Gui(index), second.Gui(index), "wizard text " + std::to_string(index), false);
  }
}

}  // namespace

void CheckLanguageFiles(const std::string& dir, TextMeasure& measure, Findings& findings) {
  ReadFile english = Read(dir, LanguageFileNames[static_cast<int>(Language::English)], findings);
  CheckOneFile(dir, english, measure, findings);
  ReadFile magyar = Read(dir, LanguageFileNames[static_cast<int>(Language::Hungarian)], findings);
  CheckOneFile(dir, magyar, measure, findings);
  if (english.opened && magyar.opened) Compare(english, magyar, findings);
}
