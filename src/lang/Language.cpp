#include "text/ShownPath.h"
#include "lang/Language.h"

#include <utility>

#include "lang/AppendedTexts.h"
#include "text/LineReader.h"

Language LanguageFromLang(const ShortText& langValue) {
  return langValue == std::string_view("hu_HU") ? Language::Hungarian : Language::English;
}

MessageTables::MessageTables() {
  for (const AppendedText& text : AppendedConsoleTexts()) console.at(text.index) = text.english;
  for (const AppendedText& text : AppendedGuiTexts()) gui.at(text.index) = text.english;
}

namespace {

using Visit = std::function<void(const LanguageEntry&)>;

// Console block: the header is entry 0, every following non-comment line the
// next entry. The last line of the file is stored only when it begins with "[".
// `current` holds the header and then each line read; the block runs to the
// end of the file.
void ScanConsoleBlock(LineReader& reader, ShortText& current, const Visit& visit) {
  std::size_t counter = 0;
  std::size_t number = reader.LineNumber();
  bool cut = reader.LastLineCut();
  bool fresh = true;  // `current` is a line of the file, not the end of it
  bool pastGuiHeader = false;
  while (!reader.AtEnd() || current.First() == '[') {
    if (current.First() != '#') {
      pastGuiHeader = pastGuiHeader || current == std::string_view("[LToG]");
      // `current` is read anew before it is looked at again: the entry takes it.
      visit({LanguageEntry::Block::Console, counter, number, std::move(current), cut, false,
             pastGuiHeader});
      ++counter;
    }
    reader.ReadLine(current);
    fresh = reader.LineNumber() != number;
    number = reader.LineNumber();
    cut = reader.LastLineCut();
  }
  if (fresh && current.First() != '#') {
    pastGuiHeader = pastGuiHeader || current == std::string_view("[LToG]");
    visit({LanguageEntry::Block::Console, counter, number, current, cut, true, pastGuiHeader});
  }
}

// GUI block: like the console block, but the last line of the file is never
// stored.
void ScanGuiBlock(LineReader& reader, ShortText& current, const Visit& visit) {
  std::size_t counter = 0;
  std::size_t number = reader.LineNumber();
  bool cut = reader.LastLineCut();
  bool fresh = true;  // `current` is a line of the file, not the end of it
  while (!reader.AtEnd()) {
    if (current.First() != '#') {
      visit({LanguageEntry::Block::Gui, counter, number, std::move(current), cut, false});
      ++counter;
    }
    reader.ReadLine(current);
    fresh = reader.LineNumber() != number;
    number = reader.LineNumber();
    cut = reader.LastLineCut();
  }
  if (fresh && current.First() != '#') visit({LanguageEntry::Block::Gui, counter, number, current, cut, true});
}

}  // namespace

void ScanLanguageFile(LineReader& consolePass, LineReader& guiPass, const Visit& visit) {
  // Every line is read into this one text, which keeps its room.
  ShortText line;
  while (!consolePass.AtEnd()) {
    consolePass.ReadLine(line);
    if (line == std::string_view("[LToC]")) ScanConsoleBlock(consolePass, line, visit);
  }
  while (!guiPass.AtEnd()) {
    guiPass.ReadLine(line);
    if (line == std::string_view("[LToG]")) ScanGuiBlock(guiPass, line, visit);
  }
}

LanguageFileRead ScanLanguageFile(const std::string& path, const Visit& visit) {
  LineReader reader;
  if (!reader.Open(path)) return LanguageFileRead::NotFound;
  // The file was there a moment ago: not opening it again is a failed read.
  LineReader again;
  if (!again.Open(path)) return LanguageFileRead::ReadFailed;
  ScanLanguageFile(reader, again, visit);
  return reader.ReadFailed() || again.ReadFailed() ? LanguageFileRead::ReadFailed : LanguageFileRead::Read;
}

namespace {

// Stores the texts that a scan of a language file reads into `tables`.
Visit StoreInto(MessageTables& tables) {
  return [&tables](const LanguageEntry& entry) {
    if (entry.dropped) return;
    if (entry.block == LanguageEntry::Block::Console) {
      // An older file's [LToG] line and wizard texts fall where the appended
      // console texts would be; those keep their English form.
      if (entry.index > ConsoleText::Last && entry.pastGuiHeader) return;
      if (entry.index < tables.console.size()) tables.console[entry.index] = entry.text;
    } else if (entry.index < tables.gui.size()) {
      tables.gui[entry.index] = entry.text.str();
    }
  };
}

}  // namespace

LanguageFileRead ReadLanguageFile(const std::string& path, MessageTables& tables) {
  return ScanLanguageFile(path, StoreInto(tables));
}

void ReadLanguageFile(LineReader& consolePass, LineReader& guiPass, MessageTables& tables) {
  ScanLanguageFile(consolePass, guiPass, StoreInto(tables));
}

RunStop LanguageFileStop(LanguageFileRead read, const std::string& path) {
  if (read == LanguageFileRead::ReadFailed) return {"Error: cannot read " + path, kExitIoError};
  return {"Error: " + ShownPath(path) + " file not found!", kExitCannotWork};
}

std::optional<RunStop> LoadLanguage(MessageTables& tables, const std::string& programDir, Language language) {
  std::string path = programDir + "/" + LanguageFileNames[static_cast<int>(language)];
  LanguageFileRead read = ReadLanguageFile(path, tables);
  if (read == LanguageFileRead::Read) return std::nullopt;
  return LanguageFileStop(read, path);
}
