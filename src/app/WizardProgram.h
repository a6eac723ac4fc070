// The wizard, with the toolkit it needs, is a program of its own beside the
// executable: dravik-wizard, the whole installer built with the wizard in it.
// dravik-setup takes its place when the wizard is to start. Loading the
// toolkit's libraries costs about as much as starting a dozen commands, and
// the C++ runtime that they share another half millisecond; the console
// dialogue and the uninstaller do without both.
#pragma once

#include <string>

inline constexpr const char* kWizardProgramName = "dravik-wizard";

// The environment entry that tells dravik-wizard that dravik-setup has
// checked the distribution against its SHA256SUMS (dravik-wizard included)
// just before handing over, so that it need not hash it all again. Commands
// never see it.
inline constexpr const char* kSumsCheckedEntry = "DRAVIK_SETUP_SUMS_CHECKED=1";

// Replaces the process with programDir + "/dravik-wizard", given the same
// arguments and environment, plus kSumsCheckedEntry when `sumsChecked`, and
// the installer lock's descriptor when this process holds the lock
// (app/InstallerLock.h): the wizard's run holds it to its end, even when
// the process waiting for it is killed. Returns only when it cannot: then
// it has written one line naming the program, and the result is
// kExitCannotWork.
int StartWizardProgram(const std::string& programDir, char** argv, char** environment,
                       bool sumsChecked);

// Run first by dravik-wizard: makes every descriptor above standard error
// close-on-exec again, so that nothing it was handed over (the lock among
// them) reaches the commands it runs and the daemons they start.
void CloseInheritedDescriptorsOnExec();

// Whether `environment` holds kSumsCheckedEntry.
bool SumsCheckedBeforeHandOver(char** environment);
