// This run's journal as the runners keep it (recovery/RunJournal.h), and
// the repair of a run that was cut short, at the next start.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/InstallerState.h"
#include "engine/Runners.h"
#include "recovery/RunJournal.h"

// Gives this run its identity (every command sees it as DRAVIK_SETUP_RUN)
// and, with `journaled` (a run as root outside a trial), makes the runners
// record each phase in the run journal under `directory`. With `keepsState`
// (a run as root, a trial too, in its view) pppd's mode from before the
// set-user-id action is kept there for the uninstaller.
void StartRunRecord(bool journaled, const std::string& directory, bool keepsState);

// This run's identity.
const std::string& RunIdentity();

// Records that `phase` begins, written and flushed before it does: only
// when the run is journaled and the phase's commands run on the system
// itself (a list in a transaction's view is the commit journal's). The
// first phase after none writes the journal's head with the script's lists.
void BeginRunPhase(const InstallerState& state, RunPhase phase);
// Records that `phase` has ended, when its beginning was recorded; when no
// phase is left open, the journal goes.
void EndRunPhase(RunPhase phase);

// The two setup actions (shell/Probes.h), each recorded as a phase; yes
// when it was done.
ProbeAnswer RunSetUidAction(const InstallerState& state);
ProbeAnswer RunIpScriptsAction(const InstallerState& state);

// At an uninstallation of a journaled run: gives pppd back the mode it had
// before an installation made it set-user-id (recovery/PppdRecord.h) and
// returns that mode; nothing when there was nothing to put back.
std::optional<mode_t> PutBackPppdMode();

struct RunRepair {
  enum class Outcome {
    Nothing,   // no run was cut short
    Repaired,  // the interrupted phase was repaired; the journal is gone
    Failed,    // a command of the repair failed; the journal stays
    Refused,   // the journal cannot be trusted or read; nothing ran
  };
  Outcome outcome = Outcome::Nothing;
  std::vector<CommandFailure> failures;  // Failed: the commands that failed
  std::string error;                     // Refused: why
  // Failed: a setup action's capture file could not be read; the repair
  // stopped there, and the caller ends the run (CaptureProblemLine).
  CaptureProblem captureProblem = CaptureProblem::None;
};

// Repairs the phase that a run cut short left open, with that run's own
// commands and identity: an install list or a restore runs the restore
// list, an uninstallation the uninstall list, a setup action that action, a
// clean-up the clean-up list; a backup is dropped. `announce` hears the
// line that says what is repaired before anything runs (its text's index
// and the fill-in); the commands' output goes where theirs always goes.
RunRepair RepairInterruptedRun(const InstallerState& state, const std::string& directory,
                               const std::function<void(std::size_t text, const std::string& what)>& announce);
