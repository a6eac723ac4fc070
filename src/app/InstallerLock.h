// One installer at a time: a lock that every front end holds for its whole
// run, so that a second start cannot run commands beside the first or clean
// up its backups.
#pragma once

#include <string>

#include "distribution/PrivateDirectory.h"
#include "lang/Language.h"

// The lock file's name in the private directory. Never removed: removing it
// while a run holds it would let the next run take a lock on a new file.
inline constexpr const char* kInstallerLockName = "lock";

// Takes the lock in `directory` (root's own, distribution/PrivateDirectory.h)
// without waiting and keeps it until the process and the children it forks
// end: a flock belongs to the open file, which a forked child shares. The
// descriptor is closed on exec, so commands, and daemons they start, do not
// inherit it; only dravik-wizard, which takes a front end's place, is handed
// it (app/WizardProgram.h). false, with
// `error` set to the line to print (from `messages`), when another run holds it (the line
// names its process id) or the lock cannot be used.
bool LockInstaller(const MessageTables& messages, std::string& error,
                   const std::string& directory = kPrivateDirectory);

// The descriptor of the lock this process holds (or inherited from the
// process that took it); -1 when it holds none.
int InstallerLockDescriptor();

// The process id that holds a lock on the open file `fd`: the one that took
// it, from /proc/locks, or, once that one has ended, a process that has the
// file open (the front end it started, which holds the lock on); 0 when
// none is found.
long LockHolder(int fd);
