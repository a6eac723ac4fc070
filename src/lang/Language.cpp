#include "lang/Language.h"

#include "text/LineReader.h"
#include "text/Process.h"

Language LanguageFromLang(const ShortText& langValue) {
  return langValue == std::string_view("hu_HU") ? Language::Hungarian : Language::English;
}

namespace {

// Console block: the header is entry 0, every following non-comment line the
// next entry. The last line of the file is stored only when it begins with "[".
void ReadConsoleBlock(LineReader& reader, ShortText current, MessageTables& tables) {
  std::size_t counter = 0;
  while (!reader.AtEnd() || current.First() == '[') {
    if (current.First() != '#') {
      if (counter < tables.console.size()) tables.console[counter] = current;
      ++counter;
    }
    current = reader.ReadLine();
  }
}

// GUI block: like the console block, but the last line of the file is never
// stored.
void ReadGuiBlock(LineReader& reader, ShortText current, MessageTables& tables) {
  std::size_t counter = 0;
  while (!reader.AtEnd()) {
    if (current.First() != '#') {
      if (counter < tables.gui.size()) tables.gui[counter] = current.str();
      ++counter;
    }
    current = reader.ReadLine();
  }
}

}  // namespace

bool ReadLanguageFile(const std::string& path, MessageTables& tables) {
  LineReader reader;
  if (!reader.Open(path)) return false;
  while (!reader.AtEnd()) {
    ShortText line = reader.ReadLine();
    if (line == std::string_view("[LToC]")) ReadConsoleBlock(reader, line, tables);
  }
  LineReader again;
  if (!again.Open(path)) {
    WriteOut("Error: cannot read " + path + "\n");
    EndProcess(kExitIoError);
  }
  while (!again.AtEnd()) {
    ShortText line = again.ReadLine();
    if (line == std::string_view("[LToG]")) ReadGuiBlock(again, line, tables);
  }
  return true;
}

void LoadLanguage(MessageTables& tables, const std::string& programDir, Language language) {
  ShortText path = ShortText(programDir) + "/" + LanguageFileNames[static_cast<int>(language)];
  if (!ReadLanguageFile(path.str(), tables)) {
    WriteOut((ShortText("Error: ") + path.view() + " file not found!").str() + "\n");
    EndProcess(kExitCannotWork);
  }
}
