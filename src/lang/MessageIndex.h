// The role of every message index of the language files.
//
// Each block of a language file holds the original texts (console 1 to 59,
// wizard 1 to 37) and after them the appended texts (console 60 on, before
// the [LToG] line; wizard 38 on, before the file's last line). A file that
// stops after the original texts still works: every appended text it lacks
// is shown in English (lang/AppendedTexts.cpp).
//
// To add a text: give it the next index after LastAppended here and move
// LastAppended to it, add its English form to lang/AppendedTexts.cpp, and
// add the text with its "# N:" comment at the end of the block in both
// english.lng and magyar.lng. An index, once shipped, is never reused.
#pragma once

#include <cstddef>

// Console texts (the console dialogue, the uninstaller, the prerequisite
// report and the capture-file reader).
namespace ConsoleText {
inline constexpr std::size_t Title = 1;               // first text after the screen is cleared
inline constexpr std::size_t CaptureUnreadable = 2;   // the capture file cannot be opened
inline constexpr std::size_t PrerequisiteHeading = 3;
inline constexpr std::size_t PrerequisitePresent = 4;  // follows a prerequisite's label
inline constexpr std::size_t PrerequisiteMissing = 5;  // follows a prerequisite's label
// First of three lines explaining a missing prerequisite.
inline constexpr std::size_t PerlMissing = 6;
inline constexpr std::size_t PppdMissing = 9;  // also for chat
inline constexpr std::size_t GlibMissing = 12;
inline constexpr std::size_t Gnome2Missing = 15;
inline constexpr std::size_t Gnome2CanvasMissing = 18;
inline constexpr std::size_t Gnome2VfsMissing = 21;
inline constexpr std::size_t Gtk2Missing = 24;
inline constexpr std::size_t Gtk2TrayIconMissing = 27;
inline constexpr std::size_t EncodeMissing = 30;
inline constexpr std::size_t WgetMissing = 33;
inline constexpr std::size_t ProductRunning = 36;
inline constexpr std::size_t NotSuperUser = 37;
inline constexpr std::size_t StepLeadIn = 38;          // before the search, before a restore
inline constexpr std::size_t NoPreviousInstall = 39;
inline constexpr std::size_t PreviousInstallFound = 40;
inline constexpr std::size_t InstallHeading = 41;
inline constexpr std::size_t RestoringDeclined = 42;
inline constexpr std::size_t CommandFailed = 43;
inline constexpr std::size_t Done = 44;                // after a list has run
inline constexpr std::size_t ClosingWithPrevious = 45;
inline constexpr std::size_t ClosingWithoutPrevious = 46;
inline constexpr std::size_t UninstallAnnouncement = 47;
inline constexpr std::size_t FailedCommandIntro = 48;
inline constexpr std::size_t InstallQuestion1 = 49;
inline constexpr std::size_t InstallQuestion2 = 50;
inline constexpr std::size_t InstallQuestion3 = 51;
inline constexpr std::size_t PppdQuestion = 52;
inline constexpr std::size_t PppdSetUidFailed = 53;
inline constexpr std::size_t PppdSetUidDone = 54;
inline constexpr std::size_t IpScriptsQuestion1 = 55;
inline constexpr std::size_t IpScriptsQuestion2 = 56;
inline constexpr std::size_t IpScriptsQuestion3 = 57;
inline constexpr std::size_t IpScriptsFailed = 58;
inline constexpr std::size_t IpScriptsDone = 59;
inline constexpr std::size_t Last = 59;  // the last of the original texts

// Appended texts.
inline constexpr std::size_t FirstAppended = 60;
inline constexpr std::size_t NotInstalled = 60;  // the installation was declined
inline constexpr std::size_t InterruptedAtQuestion = 61;
inline constexpr std::size_t InterruptedAfterInstall = 62;
inline constexpr std::size_t TrialStart = 63;
inline constexpr std::size_t TrialMarker = 64;
inline constexpr std::size_t TrialNothingChanged = 65;
inline constexpr std::size_t TrialChangesHeading = 66;
inline constexpr std::size_t TrialProblem = 67;
inline constexpr std::size_t TrialMemoryRanOut = 68;
inline constexpr std::size_t TrialRefused = 69;
inline constexpr std::size_t TrialNeedsRoot = 70;
inline constexpr std::size_t TrialSpaceInvalid = 71;
inline constexpr std::size_t NoDisplay = 72;
inline constexpr std::size_t LockHeld = 73;
inline constexpr std::size_t LockNotOwn = 74;
inline constexpr std::size_t LockUnusable = 75;
inline constexpr std::size_t BackupFailed = 76;
inline constexpr std::size_t InterruptedAfterCommand = 77;
inline constexpr std::size_t InterruptedBeforeCommand = 78;
inline constexpr std::size_t PreviousStateRestored = 79;
inline constexpr std::size_t TrialNotContained = 80;  // trial: the machine changed outside the view
inline constexpr std::size_t TransactionFallback = 81;
inline constexpr std::size_t TransactionRefused = 82;
inline constexpr std::size_t ApplyingChanges = 83;
inline constexpr std::size_t CommitFailed = 84;
inline constexpr std::size_t CommitRolledBack = 85;
inline constexpr std::size_t RecoveryCompleted = 86;
inline constexpr std::size_t RecoveryUndone = 87;
inline constexpr std::size_t RecoveryRefused = 88;
inline constexpr std::size_t RecoveryFailed = 89;
inline constexpr std::size_t NothingToRecover = 90;
inline constexpr std::size_t RecoverNeedsRoot = 91;
inline constexpr std::size_t ChangeInstallation = 92;
inline constexpr std::size_t ChangeRestore = 93;
inline constexpr std::size_t ChangeUninstallation = 94;
inline constexpr std::size_t ScriptLineTooLong = 95;
inline constexpr std::size_t ScriptNulByte = 96;
inline constexpr std::size_t ScriptTooManyCommands = 97;
inline constexpr std::size_t ScriptNoInstallCommands = 98;
inline constexpr std::size_t RunRepairUndo = 99;
inline constexpr std::size_t RunRepairUninstall = 100;
inline constexpr std::size_t RunRepairSetUid = 101;
inline constexpr std::size_t RunRepairIpScripts = 102;
inline constexpr std::size_t RunRepairCleanUp = 103;
inline constexpr std::size_t RunRepairBackupDropped = 104;
inline constexpr std::size_t RunRepairFailed = 105;
inline constexpr std::size_t RunRepairFailedHint = 106;
inline constexpr std::size_t UninstallNotSuperUser = 107;
inline constexpr std::size_t NothingInstalled = 108;
inline constexpr std::size_t PppdModeRestored = 109;
inline constexpr std::size_t FailedInstallRestored = 110;
inline constexpr std::size_t FailedInstallRestoreFailed = 111;
inline constexpr std::size_t ErrorOutputKept = 112;
inline constexpr std::size_t EndSetUidFailed = 113;
inline constexpr std::size_t EndIpScriptsFailed = 114;
inline constexpr std::size_t EndCleanUpFailed = 115;
inline constexpr std::size_t HowToStart = 116;
inline constexpr std::size_t ErrorOutputCut = 117;
inline constexpr std::size_t StopSigterm = 118;
inline constexpr std::size_t StopSighup = 119;
inline constexpr std::size_t StopSigint = 120;
inline constexpr std::size_t StopSigquit = 121;
inline constexpr std::size_t StopOtherSignal = 122;
inline constexpr std::size_t StopDisplayGone = 123;
inline constexpr std::size_t StopWriteFailed = 124;
inline constexpr std::size_t ScriptCommandLimit = 125;
inline constexpr std::size_t RecoveryUndoFinished = 126;  // a failed commit's undo, cut short, was finished
inline constexpr std::size_t CommitUnsafeDirectory = 127;
inline constexpr std::size_t CommitChangedMeanwhile = 128;  // the changed entries follow, one a line
inline constexpr std::size_t CommitNotFaithful = 129;
inline constexpr std::size_t NotFaithfulOtherNames = 130;
inline constexpr std::size_t NotFaithfulNewLink = 131;
inline constexpr std::size_t NotFaithfulOpenForWriting = 132;
inline constexpr std::size_t NotFaithfulProcessRuns = 133;
inline constexpr std::size_t NotFaithfulProtected = 134;
inline constexpr std::size_t CopyNoRoom = 135;       // where the copy of the distribution would go
inline constexpr std::size_t CopyNoRoomSizes = 136;  // then why a copy is needed, on a line of its own
inline constexpr std::size_t NotFaithfulServiceManager = 137;
inline constexpr std::size_t NotFaithfulFileFlags = 138;
inline constexpr std::size_t CommitMemoryRanOut = 139;  // then text 85 on a line of its own
inline constexpr std::size_t ViewMemoryRanOut = 140;    // below a list that failed in a transaction
inline constexpr std::size_t NotFaithfulFreeSpace = 141;
// --status and the record it reads.
inline constexpr std::size_t StatusIntact = 142;
inline constexpr std::size_t StatusChanged = 143;
inline constexpr std::size_t StatusNotInstalled = 144;
inline constexpr std::size_t StatusNeedsRoot = 145;
inline constexpr std::size_t StatusUnreadable = 146;
inline constexpr std::size_t RecordNotWritten = 147;
inline constexpr std::size_t LastAppended = 147;
}  // namespace ConsoleText

// Wizard texts.
namespace GuiText {
inline constexpr std::size_t Title = 1;  // wizard window and message window
inline constexpr std::size_t Welcome = 2;
inline constexpr std::size_t RunningWarning = 3;
inline constexpr std::size_t RootWarning = 4;
inline constexpr std::size_t WelcomeFooter = 5;
inline constexpr std::size_t LicenceHeading = 6;
inline constexpr std::size_t LicenceSubHeading = 7;
inline constexpr std::size_t LicenceAccept = 8;
inline constexpr std::size_t PrerequisiteHeading = 9;
inline constexpr std::size_t PrerequisiteSubHeading = 10;
inline constexpr std::size_t ResultHeading = 11;
inline constexpr std::size_t ResultSubHeading = 12;
inline constexpr std::size_t Back = 13;
inline constexpr std::size_t Next = 14;
inline constexpr std::size_t Cancel = 15;
inline constexpr std::size_t Finish = 16;
inline constexpr std::size_t Close = 17;
inline constexpr std::size_t StatusFailed = 18;  // missing prerequisite, failed command
inline constexpr std::size_t StatusOk = 19;      // present prerequisite, command done
inline constexpr std::size_t PreviousInstallRow = 20;
inline constexpr std::size_t BackupRow = 21;
inline constexpr std::size_t PrerequisiteNameColumn = 22;
inline constexpr std::size_t PrerequisiteStatusColumn = 23;
inline constexpr std::size_t ResultCommandColumn = 24;
inline constexpr std::size_t ResultStatusColumn = 25;
inline constexpr std::size_t LicenceNotAccepted = 26;
inline constexpr std::size_t RestoreRow = 27;
inline constexpr std::size_t OptionsHeading = 28;
inline constexpr std::size_t OptionsSubHeading = 29;
inline constexpr std::size_t SetUidExplanation = 30;
inline constexpr std::size_t SetUidOption = 31;
inline constexpr std::size_t IpScriptsExplanation = 32;
inline constexpr std::size_t IpScriptsOption = 33;
inline constexpr std::size_t SetUidRow = 34;
inline constexpr std::size_t IpScriptsRow = 35;
inline constexpr std::size_t Last = 35;  // 36 and 37 are never shown
inline constexpr std::size_t Spare = 37;  // the last of the original positions

// Appended texts.
inline constexpr std::size_t FirstAppended = 38;
inline constexpr std::size_t TrialFinished = 38;  // result list: the last row of a trial
// The first line of the result page, which takes the focus: success; or the
// failed command after FailedAt, then Restored or RestoreFailed.
inline constexpr std::size_t Installed = 39;
inline constexpr std::size_t FailedAt = 40;
inline constexpr std::size_t Restored = 41;
inline constexpr std::size_t RestoreFailed = 42;
// The prerequisite page's first line when the backup failed.
inline constexpr std::size_t BackupFailed = 43;
// Status cell of a line of error output, followed by its command.
inline constexpr std::size_t ErrorOutputOf = 44;
// The word before each warning on the welcome page.
inline constexpr std::size_t WarningWord = 45;
// The logo's name for a screen reader (never shown).
inline constexpr std::size_t LogoName = 46;
inline constexpr std::size_t NothingToRestore = 47;
inline constexpr std::size_t RemovalFailed = 48;
inline constexpr std::size_t Skipped = 49;
inline constexpr std::size_t HowToStart = 50;
inline constexpr std::size_t LastAppended = 50;
}  // namespace GuiText
