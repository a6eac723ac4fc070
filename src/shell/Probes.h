// The fixed system probes and the two setup actions.
#pragma once

#include "shell/RunShell.h"

// Whether the real user id is 0.
bool IsSuperUser();

// The probes below answer through the capture file; each says so when it
// could not be read (ProbeAnswer), and the caller reports that.

// Whether a process whose command line names the installed product runs.
ProbeAnswer IsProductRunning(const ShellContext& context);

// IsProductRunning in two halves, so that the wizard can initialise the
// toolkit while ps runs: the first starts the command, the second waits for
// it and searches its output.
StartedShell StartProductRunningTest(const ShellContext& context);
ProbeAnswer FinishProductRunningTest(const ShellContext& context, StartedShell started);

// Whether a file named dravik lies directly in /usr/bin or /usr/local/bin;
// told as a "previous-installation" event too.
ProbeAnswer FindPreviousInstallation(const ShellContext& context);

// Makes /usr/sbin/pppd set-user-id root; true when it was done.
ProbeAnswer MakePppdSetUid(const ShellContext& context);

// Runs ./ip-up.install and ./ip-down.install; true when both succeeded.
ProbeAnswer InstallIpScripts(const ShellContext& context);
