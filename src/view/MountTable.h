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
  Bind,     // the mount itself
  Skip,     // not in the view (/proc, mqueue: the view mounts its own)
};

struct ViewMount {
  MountEntry mount;
  ViewKind kind = ViewKind::Skip;
  // Bind only: shown read-only (everything but the terminals in /dev/pts).
  bool readOnly = false;
  // Overlay only: device nodes cannot be opened through it (the view's /dev,
  // where only the nodes commands need are bound in).
  bool noDevices = false;
};

// The mounts of the view, parents before the mounts below them: every
// writable mount of a real file system is overlaid, and so are /dev (without
// device access) and /dev/shm; the terminals of /dev/pts are bound as they
// are; read-only mounts, /sys and every other kernel file system are bound
// read-only; /proc and message queue file systems are left out.
// Of several mounts on one path only the last, the visible one, is kept;
// whether a mount is still visible at all is for the caller to check.
std::vector<ViewMount> PlanView(const std::vector<MountEntry>& mounts);

// `path` lies at or below `directory` (both absolute, no trailing "/").
bool PathIsBelow(const std::string& path, const std::string& directory);
