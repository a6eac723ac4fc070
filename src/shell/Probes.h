// The fixed system probes and the two setup actions.
#pragma once

#include "shell/RunShell.h"

// Whether the real user id is 0.
bool IsSuperUser();

// Whether a process whose command line names the installed product runs.
bool IsProductRunning(const ShellContext& context);

// IsProductRunning in two halves, so that the wizard can initialise the
// toolkit while ps runs: the first starts the command, the second waits for
// it and searches its output.
StartedShell StartProductRunningTest(const ShellContext& context);
bool FinishProductRunningTest(const ShellContext& context, StartedShell started);

// Whether a file named dravik lies directly in /usr/bin or /usr/local/bin.
bool FindPreviousInstallation(const ShellContext& context);

// Makes /usr/sbin/pppd set-user-id root; true when it was done.
bool MakePppdSetUid(const ShellContext& context);

// Runs ./ip-up.install and ./ip-down.install; true when both succeeded.
bool InstallIpScripts(const ShellContext& context);
