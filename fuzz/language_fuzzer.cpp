// Fuzzes the language file reader. Besides the sanitizers, each input checks:
//  - the reader agrees with a naive reader that splits the whole file into
//    lines first (both tables, entry by entry, appended texts included);
//  - every text is at most 255 bytes and holds no CR or LF;
//  - reading the same file again over the result changes nothing.
// The reader reads the input from memory, in blocks of a size the input may
// choose, so that line ends fall across block boundaries in short inputs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "lang/Language.h"
#include "text/LineReader.h"

namespace {

bool Starts(std::string_view text, char c) { return !text.empty() && text[0] == c; }

// The language file rules read off the file's lines one by one.
void ReadNaively(const std::vector<SplitLine>& lines, MessageTables& tables) {
  // The console block runs to the end of the file; its last line counts
  // only when it begins with "[".
  for (std::size_t next = 0; next < lines.size();) {
    std::string_view current = lines[next++].text;
    if (current != "[LToC]") continue;
    std::size_t counter = 0;
    // Past the wizard block's header, the lines that fall where the appended
    // console texts are keep those texts' English form.
    bool pastGuiHeader = false;
    while (next < lines.size() || Starts(current, '[')) {
      if (!Starts(current, '#')) {
        pastGuiHeader = pastGuiHeader || current == "[LToG]";
        bool kept = counter > ConsoleText::Last && pastGuiHeader;
        if (counter < tables.console.size() && !kept) tables.console[counter] = current;
        ++counter;
      }
      current = next < lines.size() ? lines[next++].text : std::string_view();
    }
  }
  // The GUI block: its last line never counts.
  for (std::size_t next = 0; next < lines.size();) {
    std::string_view current = lines[next++].text;
    if (current != "[LToG]") continue;
    std::size_t counter = 0;
    while (next < lines.size()) {
      if (!Starts(current, '#')) {
        if (counter < tables.gui.size()) {
          std::optional<std::string>& text = tables.gui[counter];
          if (text) {
            text->assign(current);
          } else {
            text.emplace(current);
          }
        }
        ++counter;
      }
      current = lines[next++].text;
    }
  }
}

bool SameTables(const MessageTables& a, const MessageTables& b) {
  return a.console == b.console && a.gui == b.gui;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  std::size_t block = ConsumeBlockSize(provider);
  // Some runs load over the texts of an earlier load.
  bool prefilled = provider.ConsumeBool();
  static std::string content;
  ExpandedContent(provider, content, kExpansionWithChosenBlocks);

  static const MessageTables kFresh;
  static const MessageTables kFilled = [] {
    MessageTables filled;
    for (std::size_t index = 0; index < filled.console.size(); ++index) {
      filled.console[index] = "console " + std::to_string(index);
    }
    for (std::size_t index = 0; index < filled.gui.size(); ++index) {
      filled.gui[index] = "gui " + std::to_string(index);
    }
    return filled;
  }();
  const MessageTables& before = prefilled ? kFilled : kFresh;
  // The tables and the lines live from input to input: assigned anew, their
  // texts keep their room, so an input costs no allocation for each text.
  static MessageTables tables, naive;
  static std::vector<SplitLine> lines;
  tables = before;
  {
    LineReader consolePass(content, block), guiPass(content, block);
    ReadLanguageFile(consolePass, guiPass, tables);
  }

  naive = before;
  SplitLines(content, lines);
  ReadNaively(lines, naive);
  FUZZ_CHECK(SameTables(tables, naive));

  for (const ShortText& text : tables.console) FUZZ_CHECK(IsOneShortLine(text.str()));
  for (const std::optional<std::string>& text : tables.gui) {
    if (text) FUZZ_CHECK(IsOneShortLine(*text));
  }
  // The naive reader's tables are the result too: read again over them.
  LineReader consolePass(content), guiPass(content);
  ReadLanguageFile(consolePass, guiPass, naive);
  FUZZ_CHECK(SameTables(naive, tables));
  return 0;
}
