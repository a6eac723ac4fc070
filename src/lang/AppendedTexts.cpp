#include "lang/AppendedTexts.h"

#include <iterator>

#include "lang/MessageIndex.h"

namespace {

// The same texts as english.lng's, for a language file that stops before
// them. A text that another one continues on its line ends with its blank.
constexpr AppendedText kConsole[] = {
    {ConsoleText::NotInstalled, "dravik was not installed; nothing was changed."},
    {ConsoleText::InterruptedAtQuestion, "Setup was interrupted; dravik was not installed and nothing was changed."},
    {ConsoleText::InterruptedAfterInstall, "Setup was interrupted; dravik is installed, unanswered questions were skipped."},
    {ConsoleText::TrialStart, "Trial: nothing that this run does changes this machine."},
    {ConsoleText::TrialMarker, "(trial) "},
    {ConsoleText::TrialNothingChanged, "Trial: the run changed nothing."},
    {ConsoleText::TrialChangesHeading, "Trial: what the run changed in its private view (not on this machine):"},
    {ConsoleText::TrialProblem, "Trial: %1"},
    {ConsoleText::TrialMemoryRanOut, "Trial: memory (%1) ran out; commands may have failed for that alone."},
    {ConsoleText::TrialRefused, "Trial: %1; nothing was run."},
    {ConsoleText::TrialNeedsRoot, "Trial: only the superuser (root) can run a trial; nothing was run."},
    {ConsoleText::TrialSpaceInvalid, "Trial: %1=%2: not a size (512m, 2g, 25%); nothing was run."},
    {ConsoleText::NoDisplay, "The wizard cannot open the display; dravik-setup -c installs on the console."},
    {ConsoleText::LockHeld, "Error: another installation is running (process %1); try again later."},
    {ConsoleText::LockNotOwn, "Error: %1 is not Setup's own lock file; remove it first."},
    {ConsoleText::LockUnusable, "Error: cannot use the lock file %1:"},
    {ConsoleText::BackupFailed, "Error: the previous installation could not be saved; nothing was changed."},
    {ConsoleText::InterruptedAfterCommand, "Error: interrupted (%1) after this command:"},
    {ConsoleText::InterruptedBeforeCommand, "Error: the installation was interrupted (%1)."},
    {ConsoleText::PreviousStateRestored, "Setup now restores the previous state."},
    {ConsoleText::TrialNotContained, "Trial: meanwhile this machine itself changed in ways no view contains:"},
    {ConsoleText::TransactionFallback, "Note: no private view can be made; the commands change the system directly:"},
    {ConsoleText::TransactionRefused, "Error: --transaction: nothing was run; no private view can be made:"},
    {ConsoleText::ApplyingChanges, "Applying the changes"},
    {ConsoleText::CommitFailed, "Error: the changes could not be applied:"},
    {ConsoleText::CommitRolledBack, "The system was left as it was."},
    {ConsoleText::RecoveryCompleted, "Recovery: the interrupted %1 was completed; all of it is in place."},
    {ConsoleText::RecoveryUndone, "Recovery: the interrupted %1 was dropped; it had changed nothing."},
    {ConsoleText::RecoveryRefused, "Error: Setup's journal is not safe to use; nothing was done:"},
    {ConsoleText::RecoveryFailed, "Error: the interrupted %1 could not be completed:"},
    {ConsoleText::NothingToRecover, "Nothing to recover: no interrupted change is pending."},
    {ConsoleText::RecoverNeedsRoot, "Error: only the superuser (root) can use --recover."},
    {ConsoleText::ChangeInstallation, "installation"},
    {ConsoleText::ChangeRestore, "restore"},
    {ConsoleText::ChangeUninstallation, "uninstallation"},
    {ConsoleText::ScriptLineTooLong, "Error: Install.conf line %1 is longer than 255 bytes; nothing was run."},
    {ConsoleText::ScriptNulByte, "Error: Install.conf line %1 contains a NUL byte; nothing was run."},
    {ConsoleText::ScriptTooManyCommands, "Error: Install.conf is damaged: line %1, too many commands in %2."},
    {ConsoleText::ScriptNoInstallCommands, "Error: the [Install] section of Install.conf holds no command; nothing was run."},
    {ConsoleText::RunRepairUndo, "Recovery: undoing the interrupted %1 ([Restore])"},
    {ConsoleText::RunRepairUninstall, "Recovery: running the interrupted uninstallation again ([UnInstall])"},
    {ConsoleText::RunRepairSetUid, "Recovery: making pppd set-user-id root again (it was interrupted)"},
    {ConsoleText::RunRepairIpScripts, "Recovery: installing the ip-up/ip-down scripts again (interrupted)"},
    {ConsoleText::RunRepairCleanUp, "Recovery: running the interrupted clean-up again ([CleanUp])"},
    {ConsoleText::RunRepairBackupDropped, "Recovery: a backup was interrupted; nothing had been installed after it."},
    {ConsoleText::RunRepairFailed, "Error: the interrupted run could not be repaired (a command failed)."},
    {ConsoleText::RunRepairFailedHint, "Nothing else was run; fix the cause, then run dravik-setup --recover."},
    {ConsoleText::UninstallNotSuperUser, "Only the superuser (root) can uninstall dravik. Start Setup again as root."},
    {ConsoleText::NothingInstalled, "No installation of dravik was found; the uninstall list runs all the same."},
    {ConsoleText::PppdModeRestored, "pppd is no longer set-user-id root; its mode is %1 again."},
    {ConsoleText::FailedInstallRestored, "dravik was not installed; the previous state was restored."},
    {ConsoleText::FailedInstallRestoreFailed, "dravik was not installed, and the previous state could not be restored."},
    {ConsoleText::ErrorOutputKept, "The whole error output is kept in %1."},
    {ConsoleText::EndSetUidFailed, "dravik is installed, but pppd could not be made set-user-id root."},
    {ConsoleText::EndIpScriptsFailed, "dravik is installed, but its ip-up/ip-down scripts could not be installed."},
    {ConsoleText::EndCleanUpFailed, "dravik is installed, but a clean-up command failed (see above)."},
    {ConsoleText::HowToStart, "dravik is installed: start it from a terminal with the command dravik."},
    {ConsoleText::ErrorOutputCut, "(the rest of the error output was cut)"},
    {ConsoleText::StopSigterm, "SIGTERM"},
    {ConsoleText::StopSighup, "SIGHUP, the terminal hung up"},
    {ConsoleText::StopSigint, "SIGINT"},
    {ConsoleText::StopSigquit, "SIGQUIT"},
    {ConsoleText::StopOtherSignal, "a signal"},
    {ConsoleText::StopDisplayGone, "the display went away"},
    {ConsoleText::StopWriteFailed, "the terminal could not be written"},
    {ConsoleText::ScriptCommandLimit, "A section holds %1 commands (%2 at the file's end); nothing was run."},
    {ConsoleText::RecoveryUndoFinished, "Recovery: the failed %1 was undone; the system was left as it was."},
    {ConsoleText::CommitUnsafeDirectory, "Error: the changes were not applied; users other than root can change:"},
    {ConsoleText::CommitChangedMeanwhile, "Error: the changes were not applied; changed on the system meanwhile:"},
    {ConsoleText::CommitNotFaithful, "Error: the changes were not applied; committed, they would differ here:"},
    {ConsoleText::NotFaithfulOtherNames, "it has other names (hard links), which would keep the old content"},
    {ConsoleText::NotFaithfulNewLink, "a command gave it a second name, which the commit would not keep"},
    {ConsoleText::NotFaithfulOpenForWriting, "%2 (process %1) would write on to the old file"},
    {ConsoleText::NotFaithfulProcessRuns, "process %1, started by a command, still ran; it was ended"},
    {ConsoleText::NotFaithfulProtected, "it is append-only or immutable (chattr +a or +i)"},
    {ConsoleText::CopyNoRoom, "Error: no room to copy the distribution into %1:"},
    {ConsoleText::CopyNoRoomSizes, "it needs %1 MiB, and %2 MiB are free. Free some space there first."},
    {ConsoleText::NotFaithfulServiceManager, "process %1 ran it; the service manager ignores requests from the view"},
    {ConsoleText::NotFaithfulFileFlags, "process %1 ran it; the view cannot keep a file's own flags"},
    {ConsoleText::CommitMemoryRanOut, "Error: the changes were not applied; the view's memory (%1) ran out."},
    {ConsoleText::ViewMemoryRanOut, "The view's memory (%1) ran out; a command may have failed for that."},
    {ConsoleText::NotFaithfulFreeSpace, "process %1 ran it; in the view it sees the memory's free space"},
    {ConsoleText::StatusIntact, "dravik %1 is installed; %2 recorded entries are as Setup left them."},
    {ConsoleText::StatusChanged, "dravik %1 is installed, but entries Setup recorded have changed since:"},
    {ConsoleText::StatusNotInstalled, "dravik is not installed: Setup holds no record of an installation."},
    {ConsoleText::StatusNeedsRoot, "Error: only the superuser (root) can read the record of the installation."},
    {ConsoleText::StatusUnreadable, "Error: the record of the installation cannot be read:"},
    {ConsoleText::RecordNotWritten, "Warning: dravik is installed, but its record could not be written:"},
};

constexpr AppendedText kGui[] = {
    {GuiText::TrialFinished, "This was a trial: nothing was installed on this machine."},
    {GuiText::Installed, "dravik 1.0 is installed."},
    {GuiText::FailedAt, "The installation failed at:"},
    {GuiText::Restored, "The previous state was restored."},
    {GuiText::RestoreFailed,
     "The previous state could not be restored completely; see the failed rows below."},
    {GuiText::BackupFailed,
     "The previous installation could not be saved, so nothing is installed over it. Cancel quits Setup."},
    {GuiText::ErrorOutputOf, "error output of"},
    {GuiText::WarningWord, "Warning:"},
    {GuiText::LogoName, "dravik logo"},
    {GuiText::NothingToRestore, "There was no previous installation; what the installation had put in place was removed."},
    {GuiText::RemovalFailed, "What the installation had put in place could not be removed completely; this command failed:"},
    {GuiText::Skipped, "skipped"},
    {GuiText::HowToStart, "Start it from a terminal with the command dravik."},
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
