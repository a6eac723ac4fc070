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

// Names, for dravik-wizard that dravik-setup started as root, the
// descriptors it was handed: the distribution's directory held since its
// check (text/HeldDirectory.h) and the installer lock:
// "DRAVIK_SETUP_HELD=5,3". Commands never see it.
inline constexpr const char* kHeldEntryName = "DRAVIK_SETUP_HELD";

// Replaces the process with programDir + "/dravik-wizard", given the same
// arguments and environment, plus kSumsCheckedEntry when `sumsChecked`, and
// the installer lock's descriptor when this process holds the lock
// (app/InstallerLock.h): the wizard's run holds it to its end, even when
// the process waiting for it is killed. When the distribution's directory
// is held, the program is started from that descriptor (without following
// a link), and, with the lock, the directory goes over too, both named by
// kHeldEntryName. Returns only when it cannot: then it has written one
// line naming the program, and the result is kExitCannotWork.
int StartWizardProgram(const std::string& programDir, char** argv, char** environment,
                       bool sumsChecked);

// Run first by dravik-wizard: makes every descriptor above standard error
// close-on-exec again, so that nothing it was handed over (the lock among
// them) reaches the commands it runs and the daemons they start.
void CloseInheritedDescriptorsOnExec();

// For dravik-wizard run as root: the directory that dravik-setup handed
// over with its lock (kHeldEntryName), when the entry names a directory and
// a descriptor of root's own installer lock in `lockDirectory`, which this
// process holds then: only a root process could have handed it one. -1
// otherwise.
int HandedOverDirectory(char** environment, const std::string& lockDirectory);

// Whether `environment` holds kSumsCheckedEntry.
bool SumsCheckedBeforeHandOver(char** environment);
