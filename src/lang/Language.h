// Language files and the two message tables filled from them.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "lang/MessageIndex.h"
#include "text/Process.h"
#include "text/ShortText.h"

class LineReader;

enum class Language { Hungarian = 0, English = 1 };

inline constexpr const char* LanguageFileNames[] = {"magyar.lng", "english.lng"};

// Hungarian only for the exact value "hu_HU"; English for everything else.
Language LanguageFromLang(const ShortText& langValue);

// Entry 0 (the block's header), the original texts and the appended ones.
inline constexpr std::size_t kConsoleMessageCount = ConsoleText::LastAppended + 1;
inline constexpr std::size_t kGuiMessageCount = GuiText::LastAppended + 1;

struct MessageTables {
  // Empty, but for the appended texts, which hold their English form until a
  // language file supplies them.
  MessageTables();

  // Console texts; entry 0 receives the "[LToC]" header line.
  std::array<ShortText, kConsoleMessageCount> console;
  // Wizard texts; entry 0 receives the "[LToG]" header line. An entry that
  // no file supplied holds no text.
  std::array<std::optional<std::string>, kGuiMessageCount> gui;

  const ShortText& Console(std::size_t index) const { return console.at(index); }
  // The wizard text of `index`; the empty string when no file supplied it.
  const char* Gui(std::size_t index) const {
    const std::optional<std::string>& text = gui.at(index);
    return text ? text->c_str() : "";
  }
};

// One line that a block of a language file reads.
struct LanguageEntry {
  enum class Block { Console, Gui } block = Block::Console;
  std::size_t index = 0;  // the entry number; 0 is the block's header line
  std::size_t line = 0;   // line number in the file, counted from 1
  ShortText text;         // as the reader holds it
  bool cut = false;       // the line was longer than 255 bytes
  // The last line of the file, which the block reads but does not store
  // (`index` is then the number it would have had).
  bool dropped = false;
  // Console block only: the entry is the [LToG] line or a line after it. The
  // console block runs on to the end of the file, but its appended texts
  // are only those before [LToG].
  bool pastGuiHeader = false;
};

// How reading a language file by its path went.
enum class LanguageFileRead {
  Read,
  NotFound,    // it cannot be opened (missing, unreadable, no regular file)
  ReadFailed,  // opened, but a read of it failed part way
};

// Walks the file at `path` the way ReadLanguageFile reads it: every entry of
// the console block, then every entry of the GUI block, with no limit on the
// entry numbers. A read that fails ends its pass there (ReadFailed): the
// entries visited are then not all the file's.
LanguageFileRead ScanLanguageFile(const std::string& path,
                                  const std::function<void(const LanguageEntry&)>& visit);
// The same over two readers of the same bytes (a file opened twice, or bytes
// in memory): the console block is looked for with the first, the GUI block
// with the second.
void ScanLanguageFile(LineReader& consolePass, LineReader& guiPass,
                      const std::function<void(const LanguageEntry&)>& visit);

// Reads the language file at `path` over `tables`: every original text that
// the file supplies, and every appended text that it supplies before its
// [LToG] line (console) or before its last line (wizard). When the file
// cannot be opened, `tables` is unchanged; when a read of it fails, `tables`
// holds what was read before.
LanguageFileRead ReadLanguageFile(const std::string& path, MessageTables& tables);
// The same over two readers of the same bytes, as ScanLanguageFile takes them.
void ReadLanguageFile(LineReader& consolePass, LineReader& guiPass, MessageTables& tables);

// The line a front end writes when the language file at `path` cannot be
// read (`read` is not Read), without its line end, and the status the run
// ends with: "Error: <path> file not found!" and kExitCannotWork, or
// "Error: cannot read <path>" and kExitIoError.
RunStop LanguageFileStop(LanguageFileRead read, const std::string& path);

// Reads programDir + "/" + the language's file name over `tables`. When the
// file cannot be read: why (LanguageFileStop); the caller writes it and ends
// the run.
[[nodiscard]] std::optional<RunStop> LoadLanguage(MessageTables& tables, const std::string& programDir,
                                                  Language language);
