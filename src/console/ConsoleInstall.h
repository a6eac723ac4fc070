// The console installation dialogue's install-list run.
#pragma once

#include <optional>
#include <string>

#include "engine/InstallerState.h"
#include "engine/Runners.h"
#include "transaction/Commit.h"

// Runs the install list one command at a time, showing the destination of
// every copy or link. At the first failing command, or when the run is
// interrupted (engine/Interruption.h), it reports the command with its error
// output and runs the restore list, reporting every restore command that
// fails. Returns the exit status: kExitOk when every command succeeded,
// else kExitCommandFailed, or kExitIoError when the terminal went away.
int RunConsoleInstallList(const InstallerState& state);

// Writes the failure text, the command line and its error output.
void ReportFailedCommand(const MessageTables& messages, const CommandFailure& failure);

// Starts the transaction of a list (engine/ListTransaction.h), showing its
// line; false when the list must not run.
bool BeginTransactionReporting(const InstallerState& state);

// Commits the running transaction as the step "Applying the changes"; a
// failed commit is reported with its reason, and its result returned (see
// CommitListTransaction); nothing when it succeeded or none ran.
std::optional<CommitResult> CommitTransactionReporting(const InstallerState& state, const std::string& what);

// Runs the restore list in a transaction of its own; reports each failing
// command; false when one failed.
bool RunRestoreReporting(const InstallerState& state);

// Text `index` of a line that tells what the run did; in a trial it carries
// the trial's marker, which says that none of it reached this machine.
ShortText ResultText(const MessageTables& messages, std::size_t index);

// Reads the answer to a question. A signal at the question (Ctrl-C) runs the
// clean-up list, writes `interruptedText` and ends the process by the signal.
// An unattended run (--yes) reads nothing: `unattendedAnswer` is the answer.
char AskKey(const InstallerState& state, std::size_t interruptedText, bool unattendedAnswer);
