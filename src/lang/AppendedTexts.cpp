#include "lang/AppendedTexts.h"

#include <iterator>

#include "lang/MessageIndex.h"

namespace {

// The same texts as english.lng's, for a language file that stops before
// them. A text that another one continues on its line ends with its blank.
constexpr AppendedText kConsole[] = {
    {ConsoleText::NotInstalled, "dravik was not installed; nothing was changed."},
};

constexpr AppendedText kGui[] = {
    {GuiText::TrialFinished, "This was a trial: nothing was installed on this machine."},
    {GuiText::Installed, "dravik 1.0 is installed."},
    {GuiText::FailedAt, "The installation failed at:"},
    {GuiText::Restored, "The previous installation was restored."},
    {GuiText::RestoreFailed,
     "The previous installation could not be restored completely; see the failed rows below."},
    {GuiText::BackupFailed,
     "The previous installation could not be saved, so nothing is installed over it. Cancel quits Setup."},
    {GuiText::ErrorOutputOf, "error output of"},
    {GuiText::WarningWord, "Warning:"},
    {GuiText::LogoName, "dravik logo"},
};

template <std::size_t N>
constexpr bool Consecutive(const AppendedText (&texts)[N], std::size_t first) {
  for (std::size_t i = 0; i < N; ++i) {
    if (texts[i].index != first + i) return false;
  }
  return true;
}

static_assert(std::size(kConsole) == ConsoleText::LastAppended - ConsoleText::FirstAppended + 1,
              "every appended console text needs its English form here");
static_assert(Consecutive(kConsole, ConsoleText::FirstAppended), "appended console texts in index order");
static_assert(std::size(kGui) == GuiText::LastAppended - GuiText::FirstAppended + 1,
              "every appended wizard text needs its English form here");
static_assert(Consecutive(kGui, GuiText::FirstAppended), "appended wizard texts in index order");

}  // namespace

std::span<const AppendedText> AppendedConsoleTexts() { return kConsole; }
std::span<const AppendedText> AppendedGuiTexts() { return kGui; }
