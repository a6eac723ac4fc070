// Language files and the two message tables filled from them.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "text/ShortText.h"

enum class Language { Hungarian = 0, English = 1 };

inline constexpr const char* LanguageFileNames[] = {"magyar.lng", "english.lng"};

// Hungarian only for the exact value "hu_HU"; English for everything else.
Language LanguageFromLang(const ShortText& langValue);

inline constexpr std::size_t kConsoleMessageCount = 60;
inline constexpr std::size_t kGuiMessageCount = 38;

struct MessageTables {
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

// Reads the language file at `path` over `tables`. False when the file cannot
// be opened; `tables` is then unchanged.
bool ReadLanguageFile(const std::string& path, MessageTables& tables);

// Reads programDir + "/" + the language's file name over `tables`. When the
// file cannot be opened it writes "Error: <path> file not found!" and ends
// the process with kExitCannotWork.
void LoadLanguage(MessageTables& tables, const std::string& programDir, Language language);
