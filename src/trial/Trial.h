// A trial run: the installer runs as usual, but inside a private view of the
// running system (view/PrivateView.h). When the front end ends, the changes
// it made in the view are listed, and the view is thrown away.
#pragma once

#include <string>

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

// Sets up the view and starts the front end in it. Returns only in the
// process that is to run the front end, inside the view, with the working
// directory the program directory. The calling process itself waits,
// prints the change list and ends with the front end's exit status; when
// the view cannot be made (not root, a namespace or a mount refused by the
// kernel), it prints one line saying what was refused and ends with status 2
// without running anything.
void RunTrial(const TrialRequest& request);

// The environment variable that sets the size of the memory the trial keeps
// its changes in (tmpfs size: "512m", "2g", "25%"); 25% of the memory when unset.
inline constexpr const char* kTrialSpaceVariable = "DRAVIK_TRIAL_SPACE";

// The name the trial's overlays and memory file system are mounted with.
inline constexpr const char* kTrialMountSource = "dravik-trial";

// True when this process runs inside a trial's view (its root is the trial's
// overlay).
bool InTrialView();
