// The mounts a private view is made of, read from the kernel's
// mount table (/proc/self/mountinfo).
#pragma once

#include <string>
#include <vector>

// One line of a mountinfo file.
struct MountEntry {
  int id = 0;
  int parentId = 0;
  std::string mountPoint;    // unescaped absolute path
  std::string mountOptions;  // per-mount options: "rw,nosuid,relatime"
  std::string fsType;        // "ext4", "overlay", "proc", ...
  std::string source;        // "/dev/vda", "tmpfs", ...
  std::string superOptions;  // options of the file system itself

  bool HasMountOption(const std::string& option) const;
  bool ReadOnly() const;
};

// Reads the text of a mountinfo file; lines it cannot read are skipped.
std::vector<MountEntry> ParseMountInfo(const std::string& text);

// What the view does with a mount of the running system.
enum class ViewKind {
  Overlay,  // a copy-on-write overlay: writes land in the view's own memory
  Bind,     // the mount itself (read-only mounts, /dev, /sys: nothing to catch)
  Skip,     // not in the view (/proc: the view mounts one of its own)
};

struct ViewMount {
  MountEntry mount;
  ViewKind kind = ViewKind::Skip;
};

// The mounts of the view, parents before the mounts below them: every
// writable mount of a real file system is overlaid, read-only mounts and the
// kernel's pseudo file systems are bound as they are, /proc is left out.
// Of several mounts on one path only the last, the visible one, is kept;
// whether a mount is still visible at all is for the caller to check.
std::vector<ViewMount> PlanView(const std::vector<MountEntry>& mounts);

// `path` lies at or below `directory` (both absolute, no trailing "/").
bool PathIsBelow(const std::string& path, const std::string& directory);
