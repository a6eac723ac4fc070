// A transaction: the commands of a list run in a private copy-on-write view
// of the system (view/PrivateView.h), so that nothing on the real system
// changes while they run; when the list has succeeded, its changes are
// committed all at once (transaction/Commit.h), else thrown away.
#pragma once

#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "transaction/Commit.h"

class PrivateView;
class ProgramWatch;

// The name the transaction's overlays and memory are mounted with.
inline constexpr const char* kTransactionMountSource = "dravik-transaction";

// The environment variable that sizes the view's memory ("512m", "2g",
// "25%"; a quarter of the machine's memory when unset).
inline constexpr const char* kTransactionSpaceVariable = "DRAVIK_TRANSACTION_SPACE";

class Transaction {
 public:
  Transaction();
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Makes the view and runs every command from here on inside it, in
  // `workingDir` (shell/RunShell.h). Returns what the kernel refused, or
  // empty.
  std::string Begin(const std::string& workingDir);

  bool Active() const { return view_ != nullptr; }

  // Ends whatever still runs in the view and commits its changes, recorded
  // in the journal under `journalDirectory` as `what`; the commands run on
  // the system itself again.
  CommitResult Commit(const std::string& what, const std::string& journalDirectory);

  // Throws the view and its changes away.
  void Discard();

  // When the view's memory ran out (commands may have failed for that
  // alone), its size ("64 MiB"); else empty.
  std::string MemoryRanOut() const;

  // Every entry this object's commits added or changed (not those they
  // removed), in the order committed.
  const std::vector<std::string>& Committed() const { return committed_; }

 private:
  // The working directory is left out of the commit (it is the installer's
  // own copy of the distribution); its capture file, which tells what the
  // commands wrote to their error output, is copied out of the view, both
  // when the view is committed and when it is thrown away.
  void KeepCapture();

  std::unique_ptr<PrivateView> view_;
  std::unique_ptr<ProgramWatch> programs_;
  std::string workingDir_;
  struct timespec viewMade_ {};
  std::vector<std::string> committed_;
};
