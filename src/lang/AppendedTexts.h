// The English form of the texts appended to the language files after the
// original ones: what the installer shows when a language file does not
// supply them.
#pragma once

#include <cstddef>
#include <span>

struct AppendedText {
  std::size_t index;
  const char* english;
};

// Console texts ConsoleText::FirstAppended to ConsoleText::LastAppended, in
// index order.
std::span<const AppendedText> AppendedConsoleTexts();
// Wizard texts GuiText::FirstAppended to GuiText::LastAppended, in index
// order.
std::span<const AppendedText> AppendedGuiTexts();
