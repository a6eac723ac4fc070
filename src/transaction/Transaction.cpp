#include "transaction/Transaction.h"

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <signal.h>

#include "shell/RunShell.h"
#include "transaction/Processes.h"
#include "transaction/ProgramWatch.h"
#include "view/ChangeList.h"
#include "view/MountTable.h"
#include "view/PrivateView.h"

Transaction::Transaction() = default;

Transaction::~Transaction() { Discard(); }

std::string Transaction::Begin(const std::string& workingDir) {
  if (view_) return "a transaction is running already";
  // What changes on the real system from here on is a change the commit
  // must not overwrite; file times are read from the coarse clock.
  ::clock_gettime(CLOCK_REALTIME_COARSE, &viewMade_);
  auto view = std::make_unique<PrivateView>();
  ViewOptions options;
  options.mountSource = kTransactionMountSource;
  // Only the files wait for the commit: the commands act on the machine's
  // processes, names and kernel settings as they would without the view.
  options.ownMachineState = false;
  if (const char* space = std::getenv(kTransactionSpaceVariable)) options.space = space;
  std::string refused = view->Open(options);
  if (!refused.empty()) return refused;
  // What the view cannot keep for the commit is watched for, so that the
  // commit can refuse.
  auto watch = std::make_unique<ProgramWatch>();
  refused = watch->Start(ProgramsAViewCannotKeep(), view->PathInView(""));
  if (!refused.empty()) return refused;
  programs_ = std::move(watch);
  view_ = std::move(view);
  workingDir_ = workingDir;
  SetCommandView(view_.get(), workingDir);
  return {};
}

CommitResult Transaction::Commit(const std::string& what, const std::string& journalDirectory) {
  if (!view_) return {};
  SetCommandView(nullptr, {});
  KeepCapture();
  // The commit is refused, as a failed list is, when it would not give what
  // the commands give on the system itself: a program ran whose effect the
  // view cannot keep; the view's memory ran out, so commands may have failed
  // to write or written less; a process that a command started still runs,
  // and would go on in a view that is thrown away (it ends with the view).
  CommitResult result;
  result.unfaithful = programs_->Started();
  programs_.reset();
  result.memoryRanOut = MemoryRanOut();
  for (const ProcessName& process : ProcessesInMountNamespace(view_->MountNamespace(), view_->InitPid())) {
    result.unfaithful.push_back({Unfaithful::ProcessRuns, process.program, process.pid, {}});
  }
  if (!result.unfaithful.empty() || !result.memoryRanOut.empty()) {
    for (const UnfaithfulEntry& left : result.unfaithful) {
      if (left.why == Unfaithful::ProcessRuns) ::kill(left.pid, SIGKILL);
    }
    view_.reset();
    result.ok = false;
    result.refused = true;
    result.error = "the commit would not give what the commands gave";
    return result;
  }
  // Nothing may write to the layers while they are committed.
  view_->Close();
  std::vector<CommitLayer> layers;
  for (const OverlayLayers& layer : view_->Layers()) {
    // The kernel's settings are no files to rename into place: what a
    // command wrote there stays in the view.
    if (layer.mountPoint == "/proc/sys") continue;
    // The working directory is the installer's own (root's private copy of
    // the distribution, removed at the end): what commands wrote there is
    // not installed.
    layers.push_back({layer.mountPoint, "/proc/self/fd/" + std::to_string(layer.upperFd), {workingDir_}, viewMade_});
  }
  // What the commit is to change, as the run's outcome lists it: read
  // before the commit, which moves the entries out of the layers.
  // The record of an installation keeps them too (engine/InstallRecording.h).
  std::vector<Change> listed;
  {
    std::vector<OverlayLayers> committed;
    for (const OverlayLayers& layer : view_->Layers()) {
      if (layer.mountPoint != "/proc/sys") committed.push_back(layer);
    }
    std::vector<std::string> unreadable;
    listed = CollectChanges(committed, false, unreadable);
    std::erase_if(listed, [&](const Change& change) { return PathIsBelow(change.path, workingDir_); });
  }
  result = CommitChanges(layers, what, journalDirectory, {}, FilesOpenForWriting());
  if (result.ok) {
    for (const Change& change : listed) {
      if (change.kind != ChangeKind::Removed) committed_.push_back(change.path);
    }
    if (ChangesWanted()) AddOutcomeChanges(ChangesForReport(listed));
  }
  view_.reset();
  return result;
}

void Transaction::KeepCapture() {
  const std::string capture = workingDir_ + "/" + std::string(kCaptureFileName);
  const std::string inView = view_->PathInView(capture);
  if (inView.empty()) return;
  std::ifstream from(inView, std::ios::binary);
  if (!from) return;
  // Read whole before the file is written: what the view shows may be the
  // very file (not copied up, when no command wrote it). A capture file is
  // one command's error output; past a bound only its beginning is kept.
  constexpr std::size_t kMostKept = 16 << 20;
  std::string content;
  char block[65536];
  while (content.size() < kMostKept && from.read(block, static_cast<std::streamsize>(sizeof block)).gcount() > 0) {
    content.append(block, std::min(static_cast<std::size_t>(from.gcount()), kMostKept - content.size()));
  }
  std::ofstream(capture, std::ios::binary | std::ios::trunc) << content;
}

void Transaction::Discard() {
  if (!view_) return;
  SetCommandView(nullptr, {});
  programs_.reset();
  KeepCapture();
  view_.reset();
}

std::string Transaction::MemoryRanOut() const {
  if (!view_ || !view_->MemoryRanOut()) return {};
  return std::to_string(view_->MemorySize() >> 20) + " MiB";
}
