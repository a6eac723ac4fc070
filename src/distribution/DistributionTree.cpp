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

// Whether a link's target, read from the directory `linkDir` (relative to
// the top), stays inside the tree.
bool LinkStaysInside(const std::string& linkDir, const std::string& target) {
  if (target.empty() || target[0] == '/') return false;
  int depth = 0;
  auto walk = [&depth](const std::string& path) {
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t slash = path.find('/', start);
      if (slash == std::string::npos) slash = path.size();
      std::string part = path.substr(start, slash - start);
      if (part == "..") {
        if (--depth < 0) return false;
      } else if (!part.empty() && part != ".") {
        ++depth;
      }
      start = slash + 1;
    }
    return true;
  };
  return (linkDir == "." || walk(linkDir)) && walk(target);
}

std::string NotOwnedText(uid_t owner) {
  return "belongs to user " + std::to_string(owner) +
         ", who is neither root nor the user who started the installer";
}

constexpr const char* kWritableText = "can be changed by other users";
constexpr const char* kAclText = "can be changed by another user or group through its ACL";

class Walk {
 public:
  Walk(const TreeRule& rule, bool stopAtFirst, const TreeVisitor& visit)
      : rule_(rule), stopAtFirst_(stopAtFirst), visit_(visit) {}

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
      std::size_t slash = path.rfind('/');
      if (!LinkStaysInside(slash == std::string::npos ? "." : path.substr(0, slash), target)) {
        Add(path, TreeFault::LinkLeavesTree, "is a symbolic link that leads out of the distribution");
        return false;
      }
    } else if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
      Add(path, TreeFault::SpecialFile, "is a FIFO, a device or a socket");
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
          Add(path, TreeFault::LinkLeavesTree, "is a symbolic link that leads out of the distribution");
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
};

}  // namespace

bool IsCompanionFile(const std::string& name) {
  for (const char* const* companion = kCompanionFiles; *companion != nullptr; ++companion) {
    if (name == *companion) return true;
  }
  return false;
}

std::vector<uid_t> TrustedOwners(char** environment) {
  std::vector<uid_t> owners;
  for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "SUDO_UID=", 9) == 0) {
      if (std::optional<uid_t> uid = ParseUid(*entry + 9)) owners.push_back(*uid);
      break;
    }
  }
  if (owners.empty()) {
    std::ifstream loginuid("/proc/self/loginuid");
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
  Walk walk(rule, stopAtFirst, visit);
  Descriptor top(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
  struct stat info {};
  if (top.get() < 0 || ::fstat(top.get(), &info) != 0) {
    walk.Add(".", TreeFault::Unreadable, std::string("cannot be opened: ") + std::strerror(errno));
    return walk.Problems();
  }
  if (walk.Entry(".", info, top.get(), "", false, ".")) walk.Directory(top.get(), ".");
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
