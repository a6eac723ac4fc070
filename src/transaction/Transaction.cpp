#include "transaction/Transaction.h"

#include "shell/RunShell.h"
#include "view/PrivateView.h"

Transaction::Transaction() = default;

Transaction::~Transaction() { Discard(); }

std::string Transaction::Begin(const std::string& workingDir) {
  if (view_) return "a transaction is running already";
  auto view = std::make_unique<PrivateView>();
  ViewOptions options;
  options.mountSource = kTransactionMountSource;
  std::string refused = view->Open(options);
  if (!refused.empty()) return refused;
  view_ = std::move(view);
  SetCommandView(view_.get(), workingDir);
  return {};
}

CommitResult Transaction::Commit(const std::string& what, const std::string& journalDirectory) {
  if (!view_) return {};
  SetCommandView(nullptr, {});
  // Nothing may write to the layers while they are committed.
  view_->Close();
  std::vector<CommitLayer> layers;
  for (const OverlayLayers& layer : view_->Layers()) {
    // The kernel's settings are no files to rename into place: what a
    // command wrote there stays in the view.
    if (layer.mountPoint == "/proc/sys") continue;
    layers.push_back({layer.mountPoint, "/proc/self/fd/" + std::to_string(layer.upperFd)});
  }
  CommitResult result = CommitChanges(layers, what, journalDirectory);
  view_.reset();
  return result;
}

void Transaction::Discard() {
  if (!view_) return;
  SetCommandView(nullptr, {});
  view_.reset();
}

bool Transaction::MemoryRanOut() const { return view_ && view_->MemoryRanOut(); }
