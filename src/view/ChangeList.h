// What the commands run in a private view changed: a walk over the upper directories of the view's
// overlays, each compared with the file system below it.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "events/Events.h"

// The facts of one directory entry that a change list shows and compares.
struct EntryFacts {
  mode_t mode = 0;  // st_mode: kind and permission bits
  uid_t uid = 0;
  gid_t gid = 0;
  off_t size = 0;
  dev_t device = 0;        // of a character or block device
  std::string linkTarget;  // of a symbolic link
  // Extended attributes by name (the overlay's own, trusted.overlay.*, left
  // out): capabilities (security.capability), ACLs (system.posix_acl_*) and
  // any other.
  std::map<std::string, std::string> attributes;
  unsigned flags = 0;  // inode flags (FS_IOC_GETFLAGS) of a file or directory, those that lsattr shows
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

// The name of the kind of entry `mode` is: "file", "directory", "symbolic
// link", ...
std::string KindName(mode_t mode);

// The changes as a run's outcome lists them (events/Events.h).
std::vector<ChangedEntry> ChangesForReport(const std::vector<Change>& changes);

// The line of a change: "added /usr/bin/dravik (file, 0755, root:root, 2140 bytes)",
// "changed /usr/sbin/pppd (file, 4755, root:root, 35 bytes): mode 0755 -> 4755".
// Capabilities, ACLs, other extended attributes and inode flags follow the
// size: "capabilities cap_setuid,cap_net_admin=ep", "ACL user:ppp:rw-,group::r--,mask::rw-",
// "attribute user.origin (6 bytes)", "flags ia" (lsattr's letters).
std::string FormatChange(const Change& change);

// `path` with bytes that would break a line or steer a terminal written as
// \ooo: C0 controls, DEL, backslash, the C1 controls (U+0080 to U+009F, each
// byte of their UTF-8 form) and every byte that is no part of valid UTF-8.
std::string PrintablePath(const std::string& path);

// A file capability set (the value of security.capability) in getcap's
// form: "cap_setuid,cap_net_admin=ep"; "" for a value it cannot read.
std::string CapabilityText(const std::string& value);

// A POSIX ACL (the value of system.posix_acl_access or _default) in
// getfacl's short form, entries joined by ",": "user::rwx,user:ppp:r-x,...";
// `namedOnly` leaves out the entries the mode bits show (owner, other, and
// the owning group where no mask takes its place in the mode).
std::string AclText(const std::string& value, bool namedOnly);

// Inode flags as lsattr's letters, in lsattr's order: "ia"; "" for none.
std::string FlagLetters(unsigned flags);
