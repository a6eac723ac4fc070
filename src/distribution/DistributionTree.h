// Which distributions may be trusted with root's hands. The installer runs
// the shell lines of Install.conf and the programs beside it, so nobody but
// root and the user who started it may be able to change any of it, at any
// depth, nor swap the directory through one of its parents. One rule, used
// by the installer (which refuses the first problem) and by dravik-check
// (which names every one).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The users besides root whose files the installer trusts: the user who
// started it from their own session (SUDO_UID from sudo, else the login uid
// that su keeps, read from `loginUidFile`).
std::vector<uid_t> TrustedOwners(char** environment,
                                 const char* loginUidFile = "/proc/self/loginuid");

// The companion files that the installer reads or runs, at the top of the
// distribution; each must be a regular file when it exists.
extern const char* const kCompanionFiles[];

// Whether `name` is one of kCompanionFiles.
bool IsCompanionFile(const std::string& name);

// The capture file of a run in the distribution's own directory (by an
// ordinary user): no part of the distribution, left out of the walk below
// and of any copy; the installer checks it on its own where it writes it.
inline constexpr const char* kRunCaptureName = "stdout";

// The most one file of a distribution that dravik-check reads whole.
inline constexpr std::uint64_t kDistributionMaxBytes = 256ull << 20;  // 256 MiB
// The most entries a distribution may hold: a bound on the check's work
// (the directory should hold the distribution alone). Its size has no
// bound where nothing is copied; a copy is bounded by the space it has.
inline constexpr std::size_t kDistributionMaxEntries = 4096;  // files, directories, links
inline constexpr std::uint64_t kNoByteLimit = ~std::uint64_t{0};

enum class TreeFault {
  NotOwned,             // belongs to neither root nor a trusted owner
  Writable,             // group or others can write it
  AclWritable,          // an access ACL entry lets a named user or group write it
  SpecialFile,          // a FIFO, a device or a socket
  LinkLeavesTree,       // a symbolic link that, followed to its end, leaves the tree or ends at
                        // no regular file or directory of it
  CompanionNotRegular,  // a companion file (top level) that is not a regular file
  TooManyEntries,       // more than TreeRule::maxEntries entries
  TooLarge,             // more than TreeRule::maxBytes bytes of file content
  Unreadable,           // cannot be opened or listed
};

// One problem of the tree.
struct TreeProblem {
  std::string path;  // relative to the top: "." for the top, "files/dravik" below it
  TreeFault fault;
  std::string text;  // what is wrong, without the path: "can be changed by other users"
};

struct TreeRule {
  // When set, every entry must belong to root or to one of these users
  // (dravik-check, run by the vendor, leaves it unset).
  std::optional<std::vector<uid_t>> owners;
  std::uint64_t maxBytes = kNoByteLimit;
  std::size_t maxEntries = kDistributionMaxEntries;
};

// One entry as the walk found it and checked it.
struct TreeEntry {
  std::string path;         // relative to the top, as in TreeProblem
  struct stat info;         // of the open descriptor (lstat() for a link)
  int fd = -1;              // open for reading: regular files and directories; -1 for links
  std::string linkTarget;   // a link's target text
};

// Called for every entry that passed the rule, directories before what they
// hold; may refuse it (a copy that failed, say) with the problem's text.
using TreeVisitor = std::function<std::optional<std::string>(const TreeEntry&)>;

// Walks the tree below `dir` (the top included), at every depth, hidden
// entries included (the top-level kRunCaptureName left out), in name order. Every entry is opened without following
// a link and without waiting, and checked on its open descriptor, so what a
// visitor reads is what passed the rule:
// - its owner (when rule.owners is set);
// - write rights of group or others (a link's own mode is ignored);
// - a named user or group with write in its access ACL;
// - FIFOs, devices and sockets (each named as what it is);
// - links, followed through every link on the way (at most 40, as the
//   kernel does) with the top as the root: one that leaves the tree, that
//   ends at nothing, at no regular file or directory, or at the top-level
//   kRunCaptureName, or that needs more than 40 links;
// - a top-level companion file that is not a regular file;
// - more entries or bytes than the rule allows (one problem, then the walk
//   stops).
// A directory that is refused is not entered. Returns every problem found,
// or only the first when `stopAtFirst`; nothing when the tree passes.
std::vector<TreeProblem> WalkDistributionTree(const std::string& dir, const TreeRule& rule,
                                              bool stopAtFirst,
                                              const TreeVisitor& visit = nullptr);

// The same walk below the open directory `topFd`, which the caller keeps
// open: what it checked is what the caller reads through `topFd` later.
std::vector<TreeProblem> WalkDistributionTree(int topFd, const TreeRule& rule, bool stopAtFirst,
                                              const TreeVisitor& visit = nullptr);

// Whether the access ACL of the open file `fd` lets a named user or group
// write it.
bool AclGrantsWrite(int fd);

// Checks every directory above `dir` (absolute) up to "/": each must belong
// to root or a trusted owner, and when others, a group other than root's or
// a named ACL entry can write it, it must be sticky (like /tmp), since the
// whole distribution could otherwise be swapped. The one line to print for
// the first problem, or nothing.
std::optional<std::string> CheckParentDirectories(const std::string& dir,
                                                  const std::vector<uid_t>& trustedOwners);

// The line the installer prints for a problem of the tree below `dir`.
std::string TreeProblemLine(const std::string& dir, const TreeProblem& problem);
