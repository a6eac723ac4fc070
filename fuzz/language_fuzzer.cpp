// Fuzzes the language file reader. Besides the sanitizers, each input checks:
//  - the reader agrees with a naive reader that splits the whole file into
//    lines first (both tables, entry by entry, appended texts included);
//  - every text is at most 255 bytes and holds no CR or LF;
//  - reading the same file again over the result changes nothing.
// The reader reads the input from memory, in blocks of a size the input may
// choose, so that line ends fall across block boundaries in short inputs.
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "lang/Language.h"
#include "text/LineReader.h"

namespace {

bool Starts(std::string_view text, char c) { return !text.empty() && text[0] == c; }

// The texts a naive read gives: of each entry, the line that gave it last
// (in the content), or nothing where no line did.
struct NaiveTexts {
  std::array<std::optional<std::string_view>, kConsoleMessageCount> console;
  std::array<std::optional<std::string_view>, kGuiMessageCount> gui;
};

// The language file rules read off the file's lines one by one.
void ReadNaively(const std::vector<SplitLine>& lines, NaiveTexts& tables) {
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
        if (counter < tables.gui.size()) tables.gui[counter] = current;
        ++counter;
      }
      current = lines[next++].text;
    }
  }
}

// Whether `a` and `b` hold the same bytes; most texts compared are empty or
// differ in length, which is told without a byte compared.
bool Same(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// Whether `tables` hold the texts of `before` with those of `naive` put
// over them.
bool SameTables(const MessageTables& tables, const MessageTables& before, const NaiveTexts& naive) {
  for (std::size_t index = 0; index < tables.console.size(); ++index) {
    std::string_view expected = naive.console[index] ? *naive.console[index] : before.console[index].view();
    if (!Same(tables.console[index].view(), expected)) return false;
  }
  for (std::size_t index = 0; index < tables.gui.size(); ++index) {
    const std::optional<std::string>& text = tables.gui[index];
    const std::optional<std::string>& was = before.gui[index];
    if (naive.gui[index] ? !text || !Same(*text, *naive.gui[index])
                         : text.has_value() != was.has_value() || (text && !Same(*text, *was))) {
      return false;
    }
  }
  return true;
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
  // The tables and the lines live from input to input. Of each starting
  // point there are tables that hold it when an input begins: an input puts
  // back only the texts that its lines gave (the checks find the others as
  // they were), and the texts keep their room.
  static MessageTables tablesFrom[] = {kFresh, kFilled};
  MessageTables& tables = tablesFrom[prefilled ? 1 : 0];
  static std::vector<SplitLine> lines;
  static NaiveTexts naive;
  {
    LineReader consolePass(content, block), guiPass(content, block);
    ReadLanguageFile(consolePass, guiPass, tables);
  }

  naive = {};
  SplitLines(content, lines);
  ReadNaively(lines, naive);
  FUZZ_CHECK(SameTables(tables, before, naive));

  // The texts no line gave are those of `before`, which are short lines
  // (checked once); those the lines gave are checked here.
  static const bool kBeforeHoldsShortLines = [] {
    for (const MessageTables* tables : {&kFresh, &kFilled}) {
      for (const ShortText& text : tables->console) FUZZ_CHECK(IsOneShortLine(text.str()));
      for (const std::optional<std::string>& text : tables->gui) FUZZ_CHECK(!text || IsOneShortLine(*text));
    }
    return true;
  }();
  (void)kBeforeHoldsShortLines;
  for (std::size_t index = 0; index < tables.console.size(); ++index) {
    if (naive.console[index]) FUZZ_CHECK(IsOneShortLine(tables.console[index].str()));
  }
  for (std::size_t index = 0; index < tables.gui.size(); ++index) {
    if (naive.gui[index]) FUZZ_CHECK(tables.gui[index] && IsOneShortLine(*tables.gui[index]));
  }
  // Read again over the result, which is the naive read's too.
  LineReader consolePass(content), guiPass(content);
  ReadLanguageFile(consolePass, guiPass, tables);
  FUZZ_CHECK(SameTables(tables, before, naive));

  for (std::size_t index = 0; index < tables.console.size(); ++index) {
    if (naive.console[index]) tables.console[index] = before.console[index];
  }
  for (std::size_t index = 0; index < tables.gui.size(); ++index) {
    if (naive.gui[index]) tables.gui[index] = before.gui[index];
  }
  return 0;
}
