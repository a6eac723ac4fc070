// What stops an installation from outside: a signal (SIGTERM, SIGHUP, SIGINT,
// SIGQUIT), a terminal that cannot be written any more, the wizard's display
// going away. While the install list and the restore after it run, none of
// these ends the installer at once: the running command is waited for, the
// restore runs, and only then does the installer end.
#pragma once

#include <cstddef>

#include "text/Process.h"

// Held for the install list and the restore after it. While it exists the
// four signals are caught and remembered, and failed terminal writes are held
// (text/Process.h). Its end puts back the previous handlers. One at a time.
class InterruptionGuard {
 public:
  InterruptionGuard();
  ~InterruptionGuard();
  InterruptionGuard(const InterruptionGuard&) = delete;
  InterruptionGuard& operator=(const InterruptionGuard&) = delete;
};

// Whether an installation is between the start and end of a guard.
bool InstallationGuarded();

// The signal that asked the installer to stop, 0 when none did.
int StopSignal();

// Told by the wizard when its display has gone away.
void NoteDisplayGone();

// Whether the wizard's display has gone away (its main loop runs no more).
bool DisplayGone();

// Whether the installation must stop before its next command.
bool StopRequested();

// The exit status after an installation that was stopped and restored:
// kExitIoError when the terminal or display went away (SIGHUP, a failed
// write, the display), else kExitCommandFailed.
int StoppedExitStatus();

// The console text that says why the installation stopped (the signal, the
// terminal or the display that went away).
std::size_t StopReason();
