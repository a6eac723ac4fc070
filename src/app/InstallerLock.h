// One installer at a time: a lock that every front end holds for its whole
// run, so that a second start cannot run commands beside the first or clean
// up its backups.
#pragma once

#include <string>

#include "lang/Language.h"

// The lock file. Never removed: removing it while a run holds it would let
// the next run take a lock on a new file.
inline constexpr const char* kInstallerLockPath = "/run/lock/dravik-setup.lock";

// Takes the lock at `path` without waiting and keeps it until the process
// ends (the descriptor is closed on exec, so commands do not inherit it).
// false, with `error` set to the line to print (from `messages`), when
// another run holds it or the lock file cannot be used.
bool LockInstaller(const MessageTables& messages, std::string& error,
                   const std::string& path = kInstallerLockPath);
