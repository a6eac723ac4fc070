#include "distribution/DistributionTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

const char* const kCompanionFiles[] = {
    "Install.conf",  "english.lng",     "magyar.lng",    "COPYING",    "logo.xpm",
    "ip-up.install", "ip-down.install", "dravik-wizard", "SHA256SUMS", nullptr};

namespace {

std::optional<uid_t> ParseUid(const std::string& text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
  // (uid_t)-1 is "no user" (an unset login uid).
  if (value >= 0xffffffffUL) return std::nullopt;
  return static_cast<uid_t>(value);
}

bool IsTrusted(uid_t owner, const std::vector<uid_t>& trusted) {
  return owner == 0 || std::find(trusted.begin(), trusted.end(), owner) != trusted.end();
}

std::string ParentOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

// A path fit for one line: backslashes and control bytes escaped.
std::string Printable(const std::string& path) {
  std::string shown;
  for (unsigned char c : path) {
    if (c == '\\') {
      shown += "\\\\";
    } else if (c < 0x20 || c == 0x7f) {
      char code[5];
      std::snprintf(code, sizeof code, "\\x%02x", c);
      shown += code;
    } else {
      shown.push_back(static_cast<char>(c));
    }
  }
  return shown;
}

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Where a link leads when it is followed to its end.
enum class LinkEnd {
  Inside,       // a regular file or a directory of the tree
  Outside,      // an absolute target, or ".." above the top
  Nowhere,      // a missing entry, a component that is no directory, a FIFO,
                // device or socket, or the top-level capture file
  TooManyLinks  // more than kMaxLinksFollowed links on the way
};

// As many links as the kernel follows in one path (MAXSYMLINKS).
constexpr int kMaxLinksFollowed = 40;

// Splits `path` at its slashes, in order; a trailing slash asks for a
// directory, kept as a last ".".
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  if (!path.empty() && path.back() == '/') parts.push_back(".");
  return parts;
}

// Follows the link at `linkPath` (relative to the top, open as `topFd`) the
// way the kernel would, but with the top as the root that nothing climbs
// above: every component is looked at on the directory descriptor reached so
// far, and every link met on the way is followed in turn, whole chains
// included. Judging each link alone is not enough: "sub/up -> .." and
// "x -> sub/up/.." each stay inside, yet x leads to the top's parent.
LinkEnd ResolveLink(int topFd, const std::string& linkPath, const std::string& target) {
  if (target.empty() || target[0] == '/') return LinkEnd::Outside;
  // The directories reached from the top; the top itself is not ours to close.
  std::vector<int> dirs{topFd};
  struct CloseAll {
    std::vector<int>& dirs;
    ~CloseAll() {
      for (std::size_t i = 1; i < dirs.size(); ++i) ::close(dirs[i]);
    }
  } closer{dirs};
  // What is left to walk, first component last. The link's own directory
  // holds only directories the walk entered, so it is walked like the rest.
  std::vector<std::string> pending = Components(linkPath);
  pending.pop_back();  // the link itself
  for (std::string& part : Components(target)) pending.push_back(std::move(part));
  std::reverse(pending.begin(), pending.end());
  int followed = 1;
  while (!pending.empty()) {
    std::string part = std::move(pending.back());
    pending.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      if (dirs.size() == 1) return LinkEnd::Outside;
      ::close(dirs.back());
      dirs.pop_back();
      continue;
    }
    // The capture file of a run in place is no part of the distribution
    // (nor of its copy), whatever it is.
    if (dirs.size() == 1 && part == kRunCaptureName) return LinkEnd::Nowhere;
    struct stat info {};
    if (::fstatat(dirs.back(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      return LinkEnd::Nowhere;
    }
    if (S_ISLNK(info.st_mode)) {
      if (++followed > kMaxLinksFollowed) return LinkEnd::TooManyLinks;
      std::vector<char> text(4096);
      ssize_t got = ::readlinkat(dirs.back(), part.c_str(), text.data(), text.size());
      if (got <= 0 || static_cast<std::size_t>(got) >= text.size()) return LinkEnd::Nowhere;
      if (text[0] == '/') return LinkEnd::Outside;
      std::vector<std::string> more =
          Components(std::string(text.data(), static_cast<std::size_t>(got)));
      pending.insert(pending.end(), more.rbegin(), more.rend());
    } else if (S_ISDIR(info.st_mode)) {
      int fd = ::openat(dirs.back(), part.c_str(),
                        O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return LinkEnd::Nowhere;
      dirs.push_back(fd);
    } else {
      // A file ends the way: nothing may follow it.
      return pending.empty() && S_ISREG(info.st_mode) ? LinkEnd::Inside : LinkEnd::Nowhere;
    }
  }
  return LinkEnd::Inside;
}

std::string NotOwnedText(uid_t owner) {
  return "belongs to user " + std::to_string(owner) +
         ", who is neither root nor the user who started the installer";
}

constexpr const char* kWritableText = "can be changed by other users";
constexpr const char* kAclText = "can be changed by another user or group through its ACL";
constexpr const char* kLinkOutText = "is a symbolic link that leads out of the distribution";

// What a file that is neither a regular file, a directory nor a link is.
std::string SpecialFileText(mode_t mode) {
  if (S_ISFIFO(mode)) return "is a FIFO";
  if (S_ISSOCK(mode)) return "is a socket";
  if (S_ISCHR(mode)) return "is a character device";
  if (S_ISBLK(mode)) return "is a block device";
  return "is a file of unknown kind";
}

class Walk {
 public:
  Walk(const TreeRule& rule, bool stopAtFirst, const TreeVisitor& visit)
      : rule_(rule), stopAtFirst_(stopAtFirst), visit_(visit) {}

  // The top, which links are resolved against; set before any entry.
  void SetTop(int topFd) { topFd_ = topFd; }

  // Whether the walk must end now.
  bool Done() const { return ended_ || (stopAtFirst_ && !problems_.empty()); }

  void Add(const std::string& path, TreeFault fault, std::string text) {
    problems_.push_back({path, fault, std::move(text)});
  }

  // Checks and visits the opened entry; true when it passed.
  bool Entry(const std::string& path, const struct stat& info, int fd, const std::string& target,
             bool topLevel, const std::string& name) {
    if (rule_.owners && !IsTrusted(info.st_uid, *rule_.owners)) {
      Add(path, TreeFault::NotOwned, NotOwnedText(info.st_uid));
      return false;
    }
    if (topLevel && IsCompanionFile(name) && !S_ISREG(info.st_mode)) {
      Add(path, TreeFault::CompanionNotRegular, "is not a regular file");
      return false;
    }
    if (S_ISLNK(info.st_mode)) {
      switch (ResolveLink(topFd_, path, target)) {
        case LinkEnd::Inside:
          break;
        case LinkEnd::Outside:
          Add(path, TreeFault::LinkLeavesTree, kLinkOutText);
          return false;
        case LinkEnd::Nowhere:
          Add(path, TreeFault::LinkLeavesTree,
              "is a symbolic link that leads to no file or directory of the distribution");
          return false;
        case LinkEnd::TooManyLinks:
          Add(path, TreeFault::LinkLeavesTree,
              "is a symbolic link that leads through more than " +
                  std::to_string(kMaxLinksFollowed) + " links");
          return false;
      }
    } else if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
      Add(path, TreeFault::SpecialFile, SpecialFileText(info.st_mode));
      return false;
    } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      Add(path, TreeFault::Writable, kWritableText);
      return false;
    } else if (AclGrantsWrite(fd)) {
      Add(path, TreeFault::AclWritable, kAclText);
      return false;
    }
    if (S_ISREG(info.st_mode)) {
      bytes_ += static_cast<std::uint64_t>(info.st_size);
      if (bytes_ > rule_.maxBytes) {
        Add(".", TreeFault::TooLarge,
            "holds more than " + std::to_string(rule_.maxBytes >> 20) + " MiB of files");
        ended_ = true;
        return false;
      }
    }
    if (visit_) {
      TreeEntry entry{path, info, fd, target};
      if (std::optional<std::string> refused = visit_(entry)) {
        Add(path, TreeFault::Unreadable, *refused);
        return false;
      }
    }
    return true;
  }

  // Every entry of the open directory `dirFd` (at `dirPath`), at every depth.
  void Directory(int dirFd, const std::string& dirPath) {
    int listFd = ::dup(dirFd);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(listFd >= 0 ? ::fdopendir(listFd) : nullptr,
                                            ::closedir);
    if (!dir) {
      if (listFd >= 0) ::close(listFd);
      Add(dirPath, TreeFault::Unreadable, std::string("cannot be read: ") + std::strerror(errno));
      return;
    }
    // The duplicate shares its position with `dirFd`: a directory listed
    // before (by an earlier walk of a held top) is listed from its start.
    ::rewinddir(dir.get());
    std::vector<std::string> names;
    while (struct dirent* entry = ::readdir(dir.get())) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      if (Done()) return;
      if (dirPath == "." && name == kRunCaptureName) continue;
      std::string path = dirPath == "." ? name : dirPath + "/" + name;
      if (++entries_ > rule_.maxEntries) {
        Add(".", TreeFault::TooManyEntries,
            "holds more than " + std::to_string(rule_.maxEntries) + " files and directories");
        ended_ = true;
        return;
      }
      struct stat info {};
      if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        Add(path, TreeFault::Unreadable, std::string("cannot be examined: ") + std::strerror(errno));
        continue;
      }
      bool topLevel = dirPath == ".";
      if (S_ISLNK(info.st_mode)) {
        std::vector<char> target(4096);
        ssize_t got = ::readlinkat(dirFd, name.c_str(), target.data(), target.size());
        if (got < 0 || static_cast<std::size_t>(got) >= target.size()) {
          Add(path, TreeFault::LinkLeavesTree, kLinkOutText);
          continue;
        }
        Entry(path, info, -1, std::string(target.data(), static_cast<std::size_t>(got)), topLevel,
              name);
        continue;
      }
      if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        Entry(path, info, -1, "", topLevel, name);
        continue;
      }
      // Opened without following a link and without waiting, and checked on
      // the descriptor: what the visitor reads is what passed.
      int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
      if (S_ISDIR(info.st_mode)) flags |= O_DIRECTORY;
      Descriptor fd(::openat(dirFd, name.c_str(), flags));
      if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) {
        Add(path, TreeFault::Unreadable, std::string("cannot be opened: ") + std::strerror(errno));
        continue;
      }
      if (S_ISREG(info.st_mode)) {
        ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
      }
      if (!Entry(path, info, fd.get(), "", topLevel, name)) continue;
      if (S_ISDIR(info.st_mode)) Directory(fd.get(), path);
    }
  }

  std::vector<TreeProblem> Problems() {
    if (stopAtFirst_ && problems_.size() > 1) problems_.resize(1);
    return std::move(problems_);
  }

 private:
  const TreeRule& rule_;
  bool stopAtFirst_;
  const TreeVisitor& visit_;
  std::vector<TreeProblem> problems_;
  std::size_t entries_ = 0;
  std::uint64_t bytes_ = 0;
  bool ended_ = false;
  int topFd_ = -1;
};

}  // namespace

bool IsCompanionFile(const std::string& name) {
  for (const char* const* companion = kCompanionFiles; *companion != nullptr; ++companion) {
    if (name == *companion) return true;
  }
  return false;
}

std::vector<uid_t> TrustedOwners(char** environment, const char* loginUidFile) {
  std::vector<uid_t> owners;
  for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "SUDO_UID=", 9) == 0) {
      if (std::optional<uid_t> uid = ParseUid(*entry + 9)) owners.push_back(*uid);
      break;
    }
  }
  if (owners.empty()) {
    std::ifstream loginuid(loginUidFile);
    std::string text;
    if (loginuid >> text) {
      if (std::optional<uid_t> uid = ParseUid(text)) owners.push_back(*uid);
    }
  }
  return owners;
}

bool AclGrantsWrite(int fd) {
  if (fd < 0) return false;
  // The kernel's form of an access ACL: a 4-byte version, then entries of
  // tag (2 bytes), permissions (2 bytes) and id (4 bytes).
  unsigned char acl[4 + 8 * 64];
  ssize_t size = ::fgetxattr(fd, "system.posix_acl_access", acl, sizeof acl);
  if (size < 0) {
    // None (or the file system keeps none) grants nothing; one too long to
    // read here is taken as granting.
    return errno == ERANGE;
  }
  constexpr unsigned kNamedUser = 0x02, kNamedGroup = 0x08, kWrite = 0x02;
  for (ssize_t at = 4; at + 8 <= size; at += 8) {
    unsigned tag = acl[at] | (acl[at + 1] << 8);
    unsigned perm = acl[at + 2] | (acl[at + 3] << 8);
    if ((tag == kNamedUser || tag == kNamedGroup) && (perm & kWrite) != 0) return true;
  }
  return false;
}

std::vector<TreeProblem> WalkDistributionTree(const std::string& dir, const TreeRule& rule,
                                              bool stopAtFirst, const TreeVisitor& visit) {
  Descriptor top(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
  if (top.get() < 0) {
    return {{".", TreeFault::Unreadable, std::string("cannot be opened: ") + std::strerror(errno)}};
  }
  return WalkDistributionTree(top.get(), rule, stopAtFirst, visit);
}

std::vector<TreeProblem> WalkDistributionTree(int topFd, const TreeRule& rule, bool stopAtFirst,
                                              const TreeVisitor& visit) {
  Walk walk(rule, stopAtFirst, visit);
  struct stat info {};
  if (topFd < 0 || ::fstat(topFd, &info) != 0) {
    walk.Add(".", TreeFault::Unreadable, std::string("cannot be opened: ") + std::strerror(errno));
    return walk.Problems();
  }
  walk.SetTop(topFd);
  if (walk.Entry(".", info, topFd, "", false, ".")) walk.Directory(topFd, ".");
  return walk.Problems();
}

std::optional<std::string> CheckParentDirectories(const std::string& dir,
                                                  const std::vector<uid_t>& trusted) {
  // Whoever can write a directory above can rename the distribution away
  // and put another in its place.
  for (std::string above = dir; above != "/";) {
    above = ParentOf(above);
    Descriptor fd(::open(above.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
    struct stat parent {};
    if (fd.get() < 0 || ::fstat(fd.get(), &parent) != 0) {
      return "Error: cannot examine the directory " + Printable(above) + ": " +
             std::strerror(errno) + ".";
    }
    if (!IsTrusted(parent.st_uid, trusted)) {
      return "Error: " + Printable(above) + " belongs to user " + std::to_string(parent.st_uid) +
             ", who could replace " + Printable(dir) +
             "; install from a directory whose parents only root can change.";
    }
    bool sticky = (parent.st_mode & S_ISVTX) != 0;
    if (sticky) continue;
    std::string who, remedy;
    if ((parent.st_mode & S_IWOTH) != 0) {
      who = "other users";
      remedy = "chmod o-w";
    } else if ((parent.st_mode & S_IWGRP) != 0 && parent.st_gid != 0) {
      who = "the members of group " + std::to_string(parent.st_gid);
      remedy = "chmod g-w";
    } else if (AclGrantsWrite(fd.get())) {
      who = "another user or group through its ACL";
      remedy = "setfacl -b";
    }
    if (!who.empty()) {
      return "Error: " + Printable(above) + " can be changed by " + who + ", who could replace " +
             Printable(dir) + "; run " + remedy + " " + Printable(above) +
             " first, or install from another directory.";
    }
  }
  return std::nullopt;
}

std::string TreeProblemLine(const std::string& dir, const TreeProblem& problem) {
  std::string path = Printable(problem.path == "." ? dir : dir + "/" + problem.path);
  std::string line = "Error: " + path + " " + problem.text + "; ";
  switch (problem.fault) {
    case TreeFault::NotOwned:
      return line + "run chown root " + path + " first.";
    case TreeFault::Writable:
      return line + "run chmod go-w " + path + " first.";
    case TreeFault::AclWritable:
      return line + "run setfacl -b " + path + " first.";
    case TreeFault::SpecialFile:
      return line + "remove it first.";
    case TreeFault::LinkLeavesTree:
    case TreeFault::CompanionNotRegular:
      return line + "replace it with the file itself.";
    case TreeFault::TooManyEntries:
    case TreeFault::TooLarge:
      return line + "install from a directory that holds the distribution alone.";
    case TreeFault::Unreadable:
      break;
  }
  return "Error: " + path + " " + problem.text + ".";
}
