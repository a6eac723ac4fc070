// A private view of the running system: the same files, but every writable
// local mount is covered by a copy-on-write overlay whose changes land in a
// memory file system of the view's own; the view has its own mount and pid
// namespaces and its own /proc. Commands run inside it; the real system does
// not change. Afterwards the process that made the view, which never enters
// it, reads what the commands changed from the overlays' upper directories
// (view/ChangeList.h lists them).
//
// The processes behind a view:
//   caller (stays in the real system; owns the PrivateView object)
//     keeper: a mount namespace of its own holding the view's memory
//       pid 1 of the view: builds the view and then only reaps
//   and, for every command, a process that the caller forks and that calls
//   Enter(): it joins the view and returns in a child inside it.
// Every process of the view ends when the caller ends or calls Close().
#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

#include "view/ChangeList.h"

struct ViewOptions {
  // Size of the memory the changes are kept in (tmpfs size: "512m", "2g",
  // "25%").
  std::string space = "25%";
  // The name the overlays and the memory are mounted with (it shows in
  // /proc/self/mountinfo inside the view).
  std::string mountSource = "dravik-view";
  // A network namespace of the view's own, with only a loopback interface:
  // commands reach no network (for a trial; commands whose effects are to
  // be kept may need the network).
  bool ownNetwork = false;
  // The machine's state beside its files, the view's own (for a trial):
  // a pid namespace whose /proc shows only the view's processes, host name
  // and IPC namespaces, and /proc/sys as a copy that keeps what commands
  // write. Without it (for a transaction, whose commands' effects are kept)
  // commands see and signal the machine's processes (ps, pidof, pkill,
  // /proc/self), and a new host name, a message through System V IPC or a
  // kernel setting acts on the machine at once.
  bool ownMachineState = true;
};

// The host and domain name of a system (uname's nodename and domainname).
struct HostNames {
  std::string hostName;
  std::string domainName;
  bool operator==(const HostNames&) const = default;
};

// The machine's names, now.
HostNames MachineNames();

// What of the machine itself no view contains: the kernel modules loaded
// and the wall clock's distance from the time since boot, in seconds.
struct MachineState {
  std::set<std::string> modules;
  long clockOffset = 0;
};

// The phrases of PrivateView::NotContained() for two states of the machine:
// each module loaded or unloaded, and a clock set by more than a second.
std::vector<std::string> MachineChanges(const MachineState& before, const MachineState& after);

class PrivateView {
 public:
  PrivateView() = default;
  ~PrivateView();
  PrivateView(const PrivateView&) = delete;
  PrivateView& operator=(const PrivateView&) = delete;

  // Makes the view; needs root. Returns one sentence saying what was refused
  // (a namespace or mount the kernel refused, a missing mount table), or
  // empty when the view is ready. Nothing runs in a view that failed.
  std::string Open(const ViewOptions& options);

  // For a process the caller has just forked (one thread only): joins the
  // view's namespaces and root and starts a child there. Returns only in
  // that child, inside the view, with the working directory `directory`
  // (empty: the view's root) and none of the view's own descriptors open;
  // the forked process itself waits for it and ends as it ends (with its
  // exit status, or killed by the same signal), passing SIGTERM and SIGHUP
  // on. Returns what was refused, in the forked process, when the view
  // cannot be entered.
  std::string Enter(const std::string& directory) const;

  // For a process the caller has just forked (one thread only) that is to
  // run a command as the caller's own child: joins the view's mount
  // namespace and root, but not its pid namespace, and works in `directory`.
  // Unlike Enter() it starts no further process, so the command's parent is
  // the caller (a shell's $PPID stays the caller's pid); the view's /proc
  // shows the view's processes only. Returns what was refused.
  std::string JoinMounts(const std::string& directory) const;

  // Ends every process left in the view and the view's own processes. The
  // layers stay readable until the object is destroyed. Idempotent.
  void Close();

  // The overlays, one per writable mount of the real system and one for
  // /proc/sys: its mount point, a descriptor of the real mount's root (for
  // /proc/sys: of the copy of the settings taken when the view was made)
  // (lower) and one of the overlay's upper directory, in which whiteouts (character device 0/0) and
  // opaque directories (trusted.overlay.opaque "y") mark what was removed.
  // Readable from the caller while the view runs and after Close(); the
  // descriptors belong to the view. Empty before Open().
  std::vector<OverlayLayers> Layers() const;

  // The view's host and domain name when Close() ended it (commands may set
  // them in the view's own UTS namespace); empty before.
  const HostNames& ViewNames() const { return viewNames_; }

  // With a network of the view's own: what commands set up in it, taken by
  // Close(): "network interface dravik0", "route to 10.1.0.0/255.255.0.0 on
  // dravik0". Empty before, and without an own network.
  const std::vector<std::string>& NetworkChanges() const { return networkChanges_; }

  // What commands may have done to the machine itself while the view ran,
  // which no namespace contains, one phrase each ("kernel module ppp_generic
  // loaded", "the clock set back by 3600 seconds"); taken by Close(). The
  // machine's other processes may have done the same meanwhile.
  const std::vector<std::string>& NotContained() const { return notContained_; }

  // Where the caller reaches the absolute `path` as it is inside the view
  // (through the view's root directory); empty before Open().
  std::string PathInView(const std::string& path) const;

  // True when the view's memory is (nearly) full: commands may have failed
  // for want of room that would not have failed on the real system.
  bool MemoryRanOut() const;

  // The size of the view's memory in bytes; 0 when the view is not open.
  unsigned long long MemorySize() const;

  // A descriptor of the view's mount namespace, in which every process a
  // command started runs, and the view's own pid 1 (as this process numbers
  // it), which runs there too; -1 when the view is not open.
  int MountNamespace() const;
  pid_t InitPid() const { return keeper_ >= 0 ? init_ : -1; }

 private:
  struct Overlay {
    std::string mountPoint;
    int lowerFd = -1;
    int upperFd = -1;
  };
  void Release();
  // In a child that is entering the view: joins its namespaces (its pid
  // namespace too when `withPids`) and its root.
  std::string JoinNamespaces(bool withPids) const;
  // In a child inside the view: closes the descriptors that reach the view
  // from outside, then works in `directory` ("/" when empty).
  std::string LeaveOutsideBehind(const std::string& directory) const;

  pid_t keeper_ = -1;
  pid_t init_ = -1;  // pid 1 of the view, as this process numbers it
  bool ownNetwork_ = false;
  std::vector<std::string> networkChanges_;
  int memoryFd_ = -1;  // the root of the view's memory
  int rootFd_ = -1;    // the view's root directory
  struct Namespace {
    int fd = -1;
    int type = 0;  // CLONE_NEW...
  };
  std::vector<Namespace> namespaces_;  // of pid 1 of the view, in the order they are joined
  HostNames viewNames_;
  std::vector<std::string> notContained_;
  MachineState machine_;  // when the view was made
  std::vector<Overlay> overlays_;
};

// `text` is a tmpfs size: digits with an optional k, m, g or %.
bool IsMemorySize(const std::string& text);
