// The transaction around each list that changes the system (the install
// list with the setup actions, the restore list, the uninstall list), for
// both front ends.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/InstallerState.h"
#include "transaction/Commit.h"

struct ListTransactionStart {
  bool proceed = true;  // false: the list must not run (--transaction without a view)
  std::string line;     // one line to show the user, or empty
};

// Starts a transaction: the list's commands run in a private view. When the
// kernel cannot make one, the list runs on the system itself and `line`
// says so (once a run), unless the user asked for --transaction: then the
// list must not run, and `line` says why. In a trial nothing is started.
ListTransactionStart BeginListTransaction(const InstallerState& state);

// Commits the running transaction's changes, recorded as `what`
// ("installation", "restore", "uninstallation"). Nothing when none runs or
// the commit succeeded; else the failed commit's result: refused before
// anything changed (`refused`: the view's changes are gone, as a failed
// list's are, and nothing needs restoring), or failed and undone (or, when
// not `undone`, left for the next start to finish). A problem removing what
// the commit kept, after every change was in place, is no failure: the
// journal stays and the next start removes it and names what it could not.
std::optional<CommitResult> CommitListTransaction(const std::string& what);

// Throws the running transaction's changes away (a failed list). When the
// view's memory had run out, a line that says so (the list may have failed
// for that alone); else empty.
std::string DiscardListTransaction(const InstallerState& state);

bool ListTransactionActive();

// Every entry that this run's commits added or changed, in order.
const std::vector<std::string>& CommittedEntries();

// Checks that a view can be made, for --transaction before anything runs;
// the reason when not.
std::optional<std::string> TransactionRefusal();
