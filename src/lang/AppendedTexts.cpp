#include "lang/AppendedTexts.h"

#include <iterator>

#include "lang/MessageIndex.h"

namespace {

// The same texts as english.lng's, for a language file that stops before
// them. A text that another one continues on its line ends with its blank.
constexpr AppendedText kConsole[] = {
    {ConsoleText::NotInstalled, "dravik was not installed; nothing was changed."},
    {ConsoleText::InterruptedAtQuestion, "Setup was interrupted at its question; nothing was changed."},
    {ConsoleText::InterruptedAfterInstall, "Setup was interrupted; dravik is installed, the rest was left as it was."},
    {ConsoleText::TrialStart, "Trial: nothing that this run does changes this machine."},
    {ConsoleText::TrialMarker, "(trial) "},
    {ConsoleText::TrialNothingChanged, "Trial: the run changed nothing."},
    {ConsoleText::TrialChangesHeading, "Trial: what the run changed in its private view (not on this machine):"},
    {ConsoleText::TrialProblem, "Trial: %1"},
    {ConsoleText::TrialMemoryRanOut, "Trial: its memory (%1) ran out; commands may have failed for that alone."},
    {ConsoleText::TrialRefused, "Trial: %1; nothing was run."},
    {ConsoleText::TrialNeedsRoot, "Trial: a trial needs root (for its private view); nothing was run."},
    {ConsoleText::TrialSpaceInvalid, "Trial: %1=%2 is not a size such as 512m, 2g or 25%; nothing was run."},
    {ConsoleText::NoDisplay, "The wizard cannot open the display; dravik-setup -c installs on the console."},
    {ConsoleText::LockHeld, "Error: another installation is running (process %1); try again later."},
    {ConsoleText::LockNotOwn, "Error: %1 is not the installer's own lock file; remove it first."},
    {ConsoleText::LockUnusable, "Error: cannot use the lock file %1: %2."},
    {ConsoleText::BackupFailed, "Error: the previous installation could not be saved; nothing was changed."},
    {ConsoleText::InterruptedAfterCommand, "Error: the installation was interrupted (%1) after this command:"},
    {ConsoleText::InterruptedBeforeCommand, "Error: the installation was interrupted (%1)."},
    {ConsoleText::PreviousStateRestored, "The previous state is restored."},
    {ConsoleText::TrialNotContained, "Trial: meanwhile this machine itself changed in ways no view contains:"},
    {ConsoleText::TransactionFallback, "Note: no private view (%1); the commands change the system directly."},
    {ConsoleText::TransactionRefused, "Error: --transaction: no private view (%1); nothing was run."},
    {ConsoleText::ApplyingChanges, "Applying the changes"},
    {ConsoleText::CommitFailed, "Error: the changes could not be applied: %1"},
    {ConsoleText::CommitRolledBack, "The system was left as it was."},
    {ConsoleText::RecoveryCompleted, "Recovery: the interrupted %1 was completed; every change is in place."},
    {ConsoleText::RecoveryUndone, "Recovery: the interrupted %1 had not changed the system yet; it was dropped."},
    {ConsoleText::RecoveryRefused, "Error: the installer's journal is not safe to use (%1); nothing was done."},
    {ConsoleText::RecoveryFailed, "Error: the interrupted %1 could not be completed (%2)."},
    {ConsoleText::NothingToRecover, "Nothing to recover: no interrupted change is pending."},
    {ConsoleText::RecoverNeedsRoot, "Error: --recover needs root."},
    {ConsoleText::ChangeInstallation, "installation"},
    {ConsoleText::ChangeRestore, "restore"},
    {ConsoleText::ChangeUninstallation, "uninstallation"},
    {ConsoleText::ScriptLineTooLong, "Error: Install.conf line %1 is longer than 255 bytes; nothing was run."},
    {ConsoleText::ScriptNulByte, "Error: Install.conf line %1 contains a NUL byte; nothing was run."},
    {ConsoleText::ScriptTooManyCommands, "Error: Install.conf line %1: %2 holds more than %3 commands; nothing was run."},
    {ConsoleText::ScriptNoInstallCommands, "Error: the [Install] section of Install.conf holds no command; nothing was run."},
    {ConsoleText::RunRepairUndo, "Recovery: undoing the interrupted %1 ([Restore])"},
    {ConsoleText::RunRepairUninstall, "Recovery: running the interrupted uninstallation again ([UnInstall])"},
    {ConsoleText::RunRepairSetUid, "Recovery: making pppd set-user-id root again (it was interrupted)"},
    {ConsoleText::RunRepairIpScripts, "Recovery: installing the ip-up/ip-down scripts again (interrupted)"},
    {ConsoleText::RunRepairCleanUp, "Recovery: running the interrupted clean-up again ([CleanUp])"},
    {ConsoleText::RunRepairBackupDropped, "Recovery: a backup was interrupted; nothing had been installed after it."},
    {ConsoleText::RunRepairFailed, "Error: the interrupted run could not be repaired (a command failed)."},
    {ConsoleText::RunRepairFailedHint, "Nothing else was run; fix the cause, then run dravik-setup --recover."},
    {ConsoleText::RecoveryUndoFinished, "Recovery: the failed %1 was undone; the system was left as it was."},
    {ConsoleText::CommitUnsafeDirectory, "Error: the changes were not applied: users other than root can change %1."},
    {ConsoleText::CommitChangedMeanwhile, "Error: the changes were not applied; changed on the system meanwhile:"},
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
