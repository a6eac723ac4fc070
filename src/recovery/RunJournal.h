// The run journal: what a run without a private view is doing to the
// system, phase by phase (backup, install list, each setup action, restore,
// clean-up, uninstall), written and flushed as each phase starts and ends.
// When a run is cut short where the installer cannot see it (SIGKILL, the
// OOM killer, a power cut), the next start reads the phase that was open and
// repairs it with the interrupted run's own commands (engine/RunRecovery.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Beside the commit journal, in the same directory that only root may write.
inline constexpr const char* kRunJournalName = "run";

// The environment variable that gives every command the run's identity: the
// same for a repair as for the run it repairs, so that a script can tell the
// backup its own run made from a stale one.
inline constexpr const char* kRunIdentityVariable = "DRAVIK_SETUP_RUN";

enum class RunPhase { Backup, Install, SetUid, IpScripts, Restore, CleanUp, Uninstall };

// The word a phase is written as ("backup", "install", "setuid", ...).
std::string_view PhaseName(RunPhase phase);

// A run as its journal records it.
struct RunRecord {
  std::string id;  // the run's identity (kRunIdentityVariable)
  // The interrupted run's own lists, to repair it with the commands it
  // would have run, whatever distribution the next start comes from.
  std::vector<std::string> restoreList;
  std::vector<std::string> cleanUpList;
  std::vector<std::string> unInstallList;
  // Phases that began and have not ended, in the order they began.
  std::vector<RunPhase> open;

  bool IsOpen(RunPhase phase) const;
};

// A fresh identity: 32 hexadecimal digits from the kernel's random source.
std::string NewRunIdentity();

// The journal's text up to and including the line that says its lists are
// complete; phase lines are appended after it ("begin install", "end
// install").
std::string RunJournalHead(const RunRecord& record);
std::string PhaseLine(bool begins, RunPhase phase);

// Reads a journal's text. A last line without its line end (a write cut
// short) is ignored; so is everything when the lists are not complete (no
// phase had begun). Nothing when the text is no run journal.
std::optional<RunRecord> ParseRunJournal(const std::string& text);

// The journal file of the run in progress. Every call writes and flushes
// before it returns, so what a later start reads is what had begun.
class RunJournal {
 public:
  explicit RunJournal(std::string directory) : directory_(std::move(directory)) {}
  ~RunJournal();
  RunJournal(const RunJournal&) = delete;
  RunJournal& operator=(const RunJournal&) = delete;

  // Replaces any journal with this run's head and the beginning of its first
  // phase, written and flushed together. Empty on success, else why not.
  std::string Start(const RunRecord& record, RunPhase first);
  // Appends a phase line; empty on success, else why not.
  std::string Mark(bool begins, RunPhase phase);
  bool Started() const { return fd_ >= 0; }
  // Ends the last open phase by removing the journal (and its directory when
  // nothing else is in it): the run ended with nothing to repair. Its end is
  // not written first, since the removal says the same: a cut before the
  // removal is flushed leaves the phase open, as a cut before its end mark
  // would. Only when the journal cannot be removed is the end written
  // instead. Empty on success, else why not.
  std::string Finish(RunPhase last);
  // Removes the journal whatever it holds.
  void Remove();

 private:
  std::string directory_;
  int fd_ = -1;
};

// Reads the journal in `directory`. `error` is set when one is there but
// cannot be trusted or read (then nothing is returned); nothing and no error
// when there is none.
std::optional<RunRecord> ReadRunJournal(const std::string& directory, std::string& error);

// Removes the journal in `directory` after a repair that finished.
void RemoveRunJournal(const std::string& directory);
