// What the commands run in a private view changed: a walk over the upper directories of the view's
// overlays, each compared with the file system below it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The facts of one directory entry that a change list shows and compares.
struct EntryFacts {
  mode_t mode = 0;  // st_mode: kind and permission bits
  uid_t uid = 0;
  gid_t gid = 0;
  off_t size = 0;
  dev_t device = 0;        // of a character or block device
  std::string linkTarget;  // of a symbolic link
};

enum class ChangeKind { Added, Changed, Removed };

struct Change {
  std::string path;  // absolute path in the view
  ChangeKind kind = ChangeKind::Added;
  EntryFacts facts;                      // after the run (before it, for a removal)
  std::vector<std::string> differences;  // of a changed entry: "mode 0755 -> 4755", ...
  std::string diff;                      // unified diff of a changed text file, when asked for
};

// One overlaid mount: the directory file descriptors of the root of the
// mount as it was (lower) and of the overlay's upper directory.
struct OverlayLayers {
  std::string mountPoint;
  int lowerFd = -1;
  int upperFd = -1;
};

// Every change of every layer, sorted by path. Whiteouts (character device
// 0/0) and the entries that an opaque directory hides read as removals; an
// entry that was only copied up (same kind, mode, owner, content, target) is
// no change. With `withDiffs`, changed text files of moderate size get a
// unified diff. Entries that cannot be read are reported as errors.
std::vector<Change> CollectChanges(const std::vector<OverlayLayers>& layers, bool withDiffs,
                                   std::vector<std::string>& errors);

// The line of a change: "added /usr/bin/dravik (file, 0755, root:root, 2140 bytes)",
// "changed /usr/sbin/pppd (file, 4755, root:root, 35 bytes): mode 0755 -> 4755".
std::string FormatChange(const Change& change);

// `path` with bytes that would break a line (control characters, backslash)
// written as \ooo.
std::string PrintablePath(const std::string& path);
