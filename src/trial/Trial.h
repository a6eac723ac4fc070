// A trial run: the installer runs as usual, but inside a private view of the
// running system (view/PrivateView.h). When the front end ends, the changes
// it made in the view are listed, and the view is thrown away.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "text/Process.h"
#include "view/ChangeList.h"
#include "view/PrivateView.h"

// What the trial says, in the user's language; "%1" and "%2" are filled in
// (text/FillIn.h).
struct TrialTexts {
  std::string nothingChanged;  // the run changed nothing
  std::string changesHeading;  // before the change lines
  std::string problem;         // %1: a change that could not be read
  std::string memoryRanOut;    // %1: the memory's size
  std::string refused;         // %1: what the kernel refused; nothing was run
  std::string needsRoot;       // not started by root; nothing was run
  std::string spaceInvalid;    // %1=%2: the memory's size is none; nothing was run
  std::string notContained;    // before what changed on the machine itself
};

struct TrialRequest {
  std::string programDir;  // the installer's directory (the working directory)
  bool showDiffs = false;  // unified diffs of changed text files
  TrialTexts texts;
  // The installer's own capture file: a record of the commands' output, not
  // a change the run made, so it is left out of the list.
  std::string captureFile;
};

// What the front end changed in the view, found once it had ended.
struct TrialChanges {
  std::vector<Change> entries;              // sorted by path; the capture file left out
  std::vector<std::string> problems;        // changes that could not be read
  HostNames machineNames;                   // the machine's host and domain name
  HostNames viewNames;                      // the view's, at its end
  std::vector<std::string> networkChanges;  // interfaces added in the view's network
  std::vector<std::string> notContained;    // what changed on the machine itself
  bool memoryRanOut = false;
  std::string space;  // the size of the trial's memory, as asked for
};

// How RunTrial came back.
struct TrialOutcome {
  // This process is to run the front end: inside the view, with the working
  // directory the program directory. The fields below are then empty.
  bool inView = false;
  // Outside the view: why no trial ran (not root, a namespace or a mount
  // refused by the kernel, a memory size that is none), in the user's words;
  // nothing was run, and the run ends with its status (kExitCannotWork).
  std::optional<RunStop> refused;
  // Otherwise the front end's exit status, which the run ends with after
  // listing `changes` (TrialReportText).
  int status = 0;
  TrialChanges changes;
};

// Sets up the view and starts the front end in it, in a process of its own.
// In that process it comes back at once (inView); the calling process waits
// for the front end to end, tells the report's outcome what changed in the
// view, and comes back with what changed and the front end's status.
TrialOutcome RunTrial(const TrialRequest& request);

// The change list that follows a trial's front end, as written to the
// terminal: the changes, what was not contained, the diffs, the problems
// and the memory that ran out.
std::string TrialReportText(const TrialChanges& changes, const TrialTexts& texts);

// The environment variable that sets the size of the memory the trial keeps
// its changes in (tmpfs size: "512m", "2g", "25%"); 25% of the memory when unset.
inline constexpr const char* kTrialSpaceVariable = "DRAVIK_TRIAL_SPACE";

// The name the trial's overlays and memory file system are mounted with.
inline constexpr const char* kTrialMountSource = "dravik-trial";

// True when this process runs inside a trial's view (its root is the trial's
// overlay).
bool InTrialView();
