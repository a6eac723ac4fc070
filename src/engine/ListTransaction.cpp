/*
 * Wraps the lists in one process-wide Transaction: begin before the commands, then commit or
 * discard. With transactionsOff nothing begins, and a commit then finds nothing active and returns
 * at once.
 */
#include "engine/ListTransaction.h"

#include "events/Events.h"
#include "lang/MessageIndex.h"
#include "text/FillIn.h"
#include "transaction/Journal.h"
#include "transaction/Transaction.h"

namespace {

Transaction& Current() {
  static Transaction transaction;
  return transaction;
}

// Limits the fallback line to once a run; a refusal under --transaction is told every time.
bool fallback_told = false;

}  // namespace

ListTransactionStart BeginListTransaction(const InstallerState& state) {
  ListTransactionStart start;
  // A list that starts while a transaction is active joins it, and one commit then covers both.
  if (state.transactionsOff || Current().Active()) return start;
  std::string refused = Current().Begin(state.programDir);
  if (refused.empty()) return start;
  if (state.transactionRequired) {
    start.proceed = false;
    start.line = WithReason(state.messages.Console(ConsoleText::TransactionRefused).view(), {}, refused);
  } else if (!fallback_told) {
    fallback_told = true;
    start.line = WithReason(state.messages.Console(ConsoleText::TransactionFallback).view(), {}, refused);
  }
  return start;
}

// Nothing is returned both without a transaction and after success; only the emitted event tells
// them apart.
std::optional<CommitResult> CommitListTransaction(const std::string& what) {
  if (!Current().Active()) return std::nullopt;
  CommitResult result = Current().Commit(what, kJournalDirectory);
  Event event;
  event.kind = EventKind::Commit;
  event.list = what;
  event.text = result.ok ? "applied" : result.refused ? "refused" : "failed";
  if (!result.ok) event.details.emplace_back("reason", result.error);
  if (!result.ok && !result.undone) event.details.emplace_back("left", "for --recover");
  Emit(std::move(event));
  if (result.ok) return std::nullopt;
  return result;
}

std::string DiscardListTransaction(const InstallerState& state) {
  // Asked before Discard, while the view it concerns still exists.
  std::string size = Current().MemoryRanOut();
  Current().Discard();
  if (size.empty()) return {};
  return FillIn(state.messages.Console(ConsoleText::ViewMemoryRanOut).view(), {size});
}

bool ListTransactionActive() { return Current().Active(); }

const std::vector<std::string>& CommittedEntries() { return Current().Committed(); }

std::optional<std::string> TransactionRefusal() {
  // A separate object, so that probing leaves the run's own transaction alone.
  Transaction probe;
  std::string refused = probe.Begin("/");
  if (!refused.empty()) return refused;
  probe.Discard();
  return std::nullopt;
}
