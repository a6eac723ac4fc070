#include "distribution/FileSystemTrust.h"

#include <cstdio>

namespace {

struct KnownType {
  unsigned long magic;
  const char* name;
  bool ownersEnforced;
};

// The one list; README.md ("Where a run as root reads the distribution")
// gives the reasons. A type missing here is not trusted.
constexpr KnownType kKnownTypes[] = {
    // Local file systems that keep owners and modes on disk and check them
    // in the kernel.
    {0xEF53, "ext4", true},  // ext2, ext3 and ext4 share it
    {0x58465342, "xfs", true},
    {0x9123683E, "btrfs", true},
    {0xF2F52010, "f2fs", true},
    {0x2FC12FC1, "zfs", true},
    {0xCA451A4E, "bcachefs", true},
    {0x3153464A, "jfs", true},
    {0x52654973, "reiserfs", true},
    // In memory: only the running kernel writes them.
    {0x01021994, "tmpfs", true},
    {0x858458F6, "ramfs", true},
    // Layers whose upper side the kernel writes and checks like any local
    // file; each lower layer is a directory of a mount the kernel checks.
    {0x794C7630, "overlay", true},
    // A daemon answers every request, owners and modes included, and
    // decides itself who may write (bindfs, sshfs, ntfs-3g, fusefat...).
    {0x65735546, "fuse", false},
    // A server keeps the files; other machines write them.
    {0x6969, "nfs", false},
    {0xFF534D42, "cifs", false},
    {0xFE534D42, "smb3", false},
    // No owners on the medium: the owner and mode shown are the mount's
    // options, the same for every file, and any machine writes the medium.
    {0x4D44, "vfat", false},
    {0x2011BAB0, "exfat", false},
    {0x5346544E, "ntfs", false},
    // Images of a medium: read-only mounts, but a loop device reads its
    // image file, which its owner can rewrite under the mount.
    {0x9660, "iso9660", false},
    {0x15013346, "udf", false},
    {0x73717368, "squashfs", false},
    {0xE0F5E1E2, "erofs", false},
};

}  // namespace

FileSystemType FindFileSystemType(unsigned long magic) {
  for (const KnownType& type : kKnownTypes) {
    if (type.magic == magic) return {magic, type.name, type.ownersEnforced};
  }
  char name[32];
  std::snprintf(name, sizeof name, "type 0x%lx", magic);
  return {magic, name, false};
}
