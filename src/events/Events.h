// What happens during a run, told as events to every sink that listens:
// the run's log (events/RunLog.h) and a machine-readable report
// (events/JsonReport.h). The layers that run the work emit them; only the
// sinks turn them into text.
#pragma once

#include <time.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

enum class EventKind {
  RunStarted,      // text: the mode (install, uninstall, trial, recover, status); details: version, language
  ListStarted,     // list
  CommandStarted,  // list, index, text: the command line
  CommandEnded,    // list, index, text: the command line, status: its exit status (128 + signal when killed)
  ListEnded,       // list, status: how many of its commands failed
  Commit,          // list, text: applied, refused or failed; details: reason
  Outcome,         // status: the run's exit status
  Prerequisite,    // text: the prerequisite's name; details: present (yes or no)
  PreviousInstallation,  // details: found (yes or no)
  Question,        // text: which question (install, set-user-id, ip-scripts); details: answer (yes or no)
  Interrupted,     // details: signal, the name of the signal that ends the run ("SIGINT")
  // details: phase (the run journal's word for it), reason. The journal could
  // not record the phase's beginning or end: a run cut short then is not
  // repaired.
  JournalFailed,
};

// The name an event kind has in the log and in the report ("command-ended").
const char* EventKindName(EventKind kind);

// An entry that a run added, changed or removed, as its outcome lists it.
struct ChangedEntry {
  std::string path;
  std::string change;  // added, changed, removed
  std::string kind;    // file, directory, symbolic link, ...
  unsigned mode = 0;   // the permission bits (after the run; before it, for a removal)
  std::string owner;   // user:group
  std::vector<std::string> differences;  // of a changed entry: "mode 0755 -> 4755", ...
};

struct Event {
  EventKind kind = EventKind::RunStarted;
  std::string list;       // backup, install, setup action, restore, clean-up, uninstall
  std::size_t index = 0;  // a command's place in its list, from 1
  std::string text;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> details;
  // The outcome's: every entry the run is known to have changed, when it
  // knows them (a trial's view, a commit); `changesKnown` says it does.
  bool changesKnown = false;
  std::vector<ChangedEntry> changes;
  struct timespec when {};  // set by Emit
};

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void Receive(const Event& event) = 0;
  // Whether this sink shows the entries a run changed: listing them costs
  // a walk over what the commands wrote, done only when a sink wants it.
  virtual bool WantsChanges() const { return false; }
};

// Whether any sink wants the entries the run changed (EventSink::WantsChanges).
bool ChangesWanted();

// Adds `changes` to those the outcome lists (a trial's, or each commit's,
// in order); from now on the outcome says which entries changed.
void AddOutcomeChanges(std::vector<ChangedEntry> changes);

// The outcome's own words, for a run whose exit statuses mean something
// else than an installation's (--status): `reason` in place of the usage's
// meaning of the status, and `details` beside it.
void SetOutcomeMeaning(std::string reason, std::vector<std::pair<std::string, std::string>> details = {});

// From now on `sink` receives every event (for the rest of the process).
void AddEventSink(std::unique_ptr<EventSink> sink);

// Tells every sink of `event`, stamped with the time now. A command's
// event gets the list that runs and its place in it.
void Emit(Event event);

// Tells of the run's end with `status`, once: the first call counts (a run
// that ends deep down through EndProcess tells its status there).
void EmitOutcome(int status);

// This process's end is told by its parent, which waits for it (a trial's
// front end inside its view): it tells no outcome itself.
void LeaveOutcomeToParent();

// While one lives, the commands that run belong to `list`: it tells that
// the list started, and at its end that it ended, with the number of its
// commands that failed.
class ListEvents {
 public:
  explicit ListEvents(std::string list);
  ~ListEvents();
  ListEvents(const ListEvents&) = delete;
  ListEvents& operator=(const ListEvents&) = delete;

 private:
  std::string outer_;
  std::size_t outerIndex_ = 0;
  std::size_t outerFailed_ = 0;
};

// Tells how a question of the installation was answered: `question` is
// install, set-user-id or ip-scripts. The console asks them; the wizard
// answers them by its pages (the installation started, the boxes as the
// user left them).
void EmitAnswer(const std::string& question, bool yes);

// Tells that a signal ends the run, once: the first call counts.
void EmitInterrupted(int signal_number);

// Forgets every sink and what was told (a test that listens starts afresh).
void ResetEventsForTesting();

// For the shell runner: a command starts, and ends with `status`.
void EmitCommandStarted(const std::string& commandLine);
// A failed command's `output` is an excerpt of what it left in the capture
// file; empty when there is none.
void EmitCommandEnded(const std::string& commandLine, int status, const std::string& output = {});
