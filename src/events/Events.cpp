/*
 * Keeps one process-wide record of the sinks and of the list that runs now, and hands each event
 * to the sinks in the order they were added. The emitting functions fill an event, many of them
 * from that record, and pass it to Emit, which delivers it before it returns. ListEvents swaps the
 * current list in and out, so its objects must end in the reverse order of their making. Nothing
 * here locks the record, so calls from different threads must not overlap.
 */
#include "events/Events.h"

#include <string.h>

#include "text/Process.h"

namespace {

struct Listeners {
  std::vector<std::unique_ptr<EventSink>> sinks;
  std::string list;  // the list whose commands run now; empty outside one
  // The number of the last command started; 0 before the first.
  std::size_t index = 0;
  std::size_t failed = 0;
  bool outcomeTold = false;
  // Kept apart from `changes`, so that a run known to have changed nothing differs from one that
  // doesn't know.
  bool changesKnown = false;
  std::vector<ChangedEntry> changes;
  bool interruptionTold = false;
  std::string reason;  // the outcome's own words, when set
  std::vector<std::pair<std::string, std::string>> details;
};

Listeners& Current() {
  // Made at the first call. The reference stays valid through ResetEventsForTesting, which assigns
  // to this object.
  static Listeners listeners;
  return listeners;
}

// What an exit status says, in the words of the usage.
std::string ExitStatusMeaning(int status) {
  switch (status) {
    case kExitOk: return "done";
    case kExitCommandFailed: return "a list command failed";
    case kExitCannotWork: return "could not work";
    case kExitIoError: return "terminal or file unusable";
    case kExitSetupStepFailed: return "installed, but a setup action or clean-up failed";
  }
  // 130 gives "ended by signal 2"; 128 itself falls through to the plain number.
  if (status > 128) return "ended by signal " + std::to_string(status - 128);
  return "ended with status " + std::to_string(status);
}

}  // namespace

const char* EventKindName(EventKind kind) {
  switch (kind) {
    case EventKind::RunStarted: return "run-started";
    case EventKind::ListStarted: return "list-started";
    case EventKind::CommandStarted: return "command-started";
    case EventKind::CommandEnded: return "command-ended";
    case EventKind::ListEnded: return "list-ended";
    case EventKind::Commit: return "commit";
    case EventKind::Outcome: return "outcome";
    case EventKind::Prerequisite: return "prerequisite";
    case EventKind::PreviousInstallation: return "previous-installation";
    case EventKind::Question: return "question";
    case EventKind::Interrupted: return "interrupted";
    case EventKind::JournalFailed: return "journal-failed";
  }
  return "event";
}

void AddEventSink(std::unique_ptr<EventSink> sink) {
  // Tested before the sink is added, so the hook is set with the first sink only.
  if (Current().sinks.empty()) SetExitStatusHook(EmitOutcome);
  Current().sinks.push_back(std::move(sink));
}

void Emit(Event event) {
  Listeners& listeners = Current();
  // Without a sink the event is dropped, but what its emitter already recorded stays: an outcome
  // told to nobody still counts as told.
  if (listeners.sinks.empty()) return;
  ::clock_gettime(CLOCK_REALTIME, &event.when);
  // The sinks share one event and one time stamp. A sink must not add another from Receive, since
  // that could move the vector under this loop.
  for (const std::unique_ptr<EventSink>& sink : listeners.sinks) sink->Receive(event);
}

bool ChangesWanted() {
  for (const std::unique_ptr<EventSink>& sink : Current().sinks) {
    if (sink->WantsChanges()) return true;
  }
  return false;
}

void AddOutcomeChanges(std::vector<ChangedEntry> changes) {
  Listeners& listeners = Current();
  // Set even when `changes` is empty.
  listeners.changesKnown = true;
  for (ChangedEntry& change : changes) listeners.changes.push_back(std::move(change));
}

void SetOutcomeMeaning(std::string reason, std::vector<std::pair<std::string, std::string>> details) {
  Listeners& listeners = Current();
  listeners.reason = std::move(reason);
  listeners.details = std::move(details);
}

void EmitOutcome(int status) {
  Listeners& listeners = Current();
  if (listeners.outcomeTold) return;
  // Set before the sinks run, so a sink that gets here again while receiving returns at once.
  listeners.outcomeTold = true;
  Event event;
  event.kind = EventKind::Outcome;
  event.status = status;
  // An empty reason counts as none, so details can be set without replacing the usual words.
  event.text = listeners.reason.empty() ? ExitStatusMeaning(status) : listeners.reason;
  event.details = std::move(listeners.details);
  event.changesKnown = listeners.changesKnown;
  event.changes = std::move(listeners.changes);
  Emit(std::move(event));
}

// Uses up the one telling that EmitOutcome allows, so it works only when called first.
void LeaveOutcomeToParent() { Current().outcomeTold = true; }

void EmitAnswer(const std::string& question, bool yes) {
  Event event;
  event.kind = EventKind::Question;
  event.text = question;
  event.details = {{"answer", yes ? "yes" : "no"}};
  Emit(std::move(event));
}

void EmitInterrupted(int signal_number) {
  Listeners& listeners = Current();
  if (listeners.interruptionTold) return;
  listeners.interruptionTold = true;
  const char* abbreviation = ::sigabbrev_np(signal_number);
  Event event;
  event.kind = EventKind::Interrupted;
  // The abbreviation comes without its prefix: "INT" becomes "SIGINT". A signal that has none is
  // told by its number.
  event.details = {{"signal", abbreviation != nullptr ? std::string("SIG") + abbreviation
                                                      : std::to_string(signal_number)}};
  Emit(std::move(event));
}

void ResetEventsForTesting() {
  SetExitStatusHook(nullptr);
  Current() = Listeners{};
}

ListEvents::ListEvents(std::string list) {
  Listeners& listeners = Current();
  // The outer list's state waits in this object. If it stood at index 1 with 1 failure, the inner
  // list starts from 0 and 0, and the outer one's next command is still 2.
  outer_ = std::move(listeners.list);
  outerIndex_ = listeners.index;
  outerFailed_ = listeners.failed;
  listeners.list = std::move(list);
  listeners.index = 0;
  listeners.failed = 0;
  Event event;
  event.kind = EventKind::ListStarted;
  event.list = listeners.list;
  Emit(std::move(event));
}

ListEvents::~ListEvents() {
  Listeners& listeners = Current();
  Event event;
  event.kind = EventKind::ListEnded;
  event.list = listeners.list;
  event.status = static_cast<int>(listeners.failed);
  // Told before the outer state returns, while the record still holds this list's failures. They
  // are not added to the outer list's.
  Emit(std::move(event));
  listeners.list = std::move(outer_);
  listeners.index = outerIndex_;
  listeners.failed = outerFailed_;
}

void EmitCommandStarted(const std::string& commandLine) {
  Listeners& listeners = Current();
  Event event;
  event.kind = EventKind::CommandStarted;
  event.list = listeners.list;
  // Raised first, so places start at 1. EmitCommandEnded reuses the number, so a command must end
  // before the next in its list starts.
  event.index = ++listeners.index;
  event.text = commandLine;
  Emit(std::move(event));
}

void EmitCommandEnded(const std::string& commandLine, int status, const std::string& output) {
  Listeners& listeners = Current();
  if (status != 0) ++listeners.failed;
  Event event;
  event.kind = EventKind::CommandEnded;
  event.list = listeners.list;
  event.index = listeners.index;
  event.text = commandLine;
  event.status = status;
  if (!output.empty()) event.details = {{"output", output}};
  Emit(std::move(event));
}
