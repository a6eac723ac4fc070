// Which file systems make the kernel keep the owners and modes that the
// tree rule checks. On those, a tree that only root can change is as good
// as a copy of it; on the others (a FUSE daemon, a server, a medium whose
// file system has no owners) the owner and mode that a check reads say
// nothing about who can change the bytes, so root works from a copy.
#pragma once

#include <string>

// One file system as fstatfs(2) names it in f_type.
struct FileSystemType {
  unsigned long magic;
  std::string name;  // "ext4"; "type 0x1234" for one of no known name
  // The kernel itself keeps each file's owner and mode and enforces them on
  // every writer: only then does "root's, and nobody else may write it" hold
  // after the check.
  bool ownersEnforced;
};

// The file system of type `magic`: its entry of the one list of known
// types, or an unknown one, whose owners are not trusted.
FileSystemType FindFileSystemType(unsigned long magic);
