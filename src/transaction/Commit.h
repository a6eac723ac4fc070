// Puts the changes that a list made in a private copy-on-write view onto the
// real system, all or nothing: each new or changed entry is written beside
// its target under a temporary name, a journal of every step is flushed,
// then the entries are renamed into place. A commit that a kill or a power
// cut interrupts is finished, or undone, by RecoverJournal.
#pragma once

#include <time.h>

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// One overlaid mount: the real directory its changes go to, and the
// overlay's upper directory, read as plain files (a removal is a character
// device 0/0, a directory that replaced the one below carries
// trusted.overlay.opaque "y").
struct CommitLayer {
  std::string target;  // absolute, no trailing "/" (but "/" itself)
  std::string upper;
  // Absolute paths whose changes stay out of the commit, with everything
  // below them (the installer's own working directory).
  std::vector<std::string> excluded;
  // When the view was made (CLOCK_REALTIME_COARSE, the clock of file
  // times): an entry of the real system that the commit would replace or
  // remove and that changed since (or one that appeared where a new one is
  // to go) refuses the commit. Nothing: no such check.
  std::optional<struct timespec> viewMade;
};

// Why the commit would not give what the same commands give when they run
// on the system itself.
enum class Unfaithful {
  OtherNames,      // the file to be replaced has other names (hard links): they would keep the old content
  NewLink,         // a command gave a file another name: the commit would make two files of it
  OpenForWriting,  // a process holds the file to be replaced open for writing: it would write to the old one
  ProcessRuns,     // a process a command started still runs: it would go on in the view thrown away
  Protected,       // the file to be replaced or removed is append-only or immutable
  ServiceManager,  // a command asked the service manager to act: from the view the request is ignored
  FileFlags,       // a command ran chattr: the view does not keep a file's own flags as the system would
  FreeSpace,       // a command ran df: in the view it reads the free space of the view's memory, not of the disk
};

struct UnfaithfulEntry {
  Unfaithful why;
  std::string path;     // the entry; for ProcessRuns the process's program, for ServiceManager and FileFlags the program run
  pid_t pid = 0;        // OpenForWriting, ProcessRuns, ServiceManager, FileFlags: the process
  std::string program;  // OpenForWriting: the program the process runs
};

// A process and the program it runs (its short name, as ps shows it).
struct ProcessName {
  pid_t pid = 0;
  std::string program;
};

// The files that running processes hold open for writing, by device and inode.
using OpenForWriting = std::map<std::pair<dev_t, ino_t>, ProcessName>;

struct CommitResult {
  bool ok = true;
  std::size_t changes = 0;  // entries put, removed or given new attributes
  std::string error;        // why the commit failed
  // When it failed: whether the system is as it was before. When not, the
  // journal stays and the next start finishes what `error` says.
  bool undone = true;
  // When it succeeded: what of the kept old entries could not be removed
  // after every change was in place (the journal stays, the next start
  // tries again); empty when nothing.
  std::string cleanUpError;
  // When it failed: whether it was refused before anything on the system
  // changed, for one of the two reasons below. The view's changes are then
  // to be thrown away as a failed list's are: nothing needs restoring.
  bool refused = false;
  // A directory the commit would change entries in (or one on the way to
  // it) that users other than root can change: owned by another user, or
  // writable by others without the sticky bit. A process of root acting
  // there could be led elsewhere, so the commit does not act at all.
  std::string unsafeDirectory;
  // The entries of the real system that changed while the view was open
  // (CommitLayer::viewMade) and that the commit would have replaced or
  // removed, losing the change.
  std::vector<std::string> changedMeanwhile;
  // What the commit would do otherwise than the commands on the system
  // itself; the commit was refused for it.
  std::vector<UnfaithfulEntry> unfaithful;
  // The view's memory ran out while the commands ran: they may have failed
  // to write, or written less, where the disk had room. The size of that
  // memory ("64 MiB"); empty when it did not run out.
  std::string memoryRanOut;
};

// Called at every point where a kill could cut the commit short (tests stop
// the commit there by throwing).
using CommitProbe = std::function<void(const std::string& point)>;

// Commits the layers' changes; `what` names the work in the journal and in
// the recovery's message ("installation", ...). Entries of another mount
// below a layer's target are left alone. When a step fails, what was done
// is undone and the reason is returned. `journalDirectory` is created (mode
// 0700) when missing; a journal already there, or one that is not safe to
// trust, refuses the commit before anything changes; so do a directory that
// others can change and an entry changed meanwhile (CommitResult::refused).
// The files in `writers` are held open for writing by other processes:
// replacing one refuses the commit.
CommitResult CommitChanges(const std::vector<CommitLayer>& layers, const std::string& what,
                           const std::string& journalDirectory, const CommitProbe& probe = {},
                           const OpenForWriting& writers = {});

enum class RecoveryOutcome {
  Nothing,        // no journal
  RolledForward,  // the interrupted commit was finished
  RolledBack,     // it had not reached the point of no return: dropped
  Undone,         // a failed commit's undo was cut short: it was finished
  Refused,        // the journal is not safe to trust; nothing was done
  Failed,         // a step could not be taken; the journal stays
};

struct RecoveryResult {
  RecoveryOutcome outcome = RecoveryOutcome::Nothing;
  std::string what;  // from the journal
  // Failed, Refused: why. RolledForward: what the commit kept and could
  // not remove (left in place, named), or empty.
  std::string error;
};

// Finishes or undoes the commit that `journalDirectory` holds a journal of.
RecoveryResult RecoverJournal(const std::string& journalDirectory, const CommitProbe& probe = {});

