#include "view/ChangeList.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "view/TextDiff.h"

namespace {

// Text files up to this size get a diff.
constexpr off_t kDiffMaxBytes = 64 * 1024;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string Octal(unsigned value, int digits) {
  std::string text(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0 && value != 0; --i, value /= 8) {
    text[static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 8);
  }
  return text;
}

std::string UserName(uid_t uid) {
  static std::map<uid_t, std::string> names;
  auto it = names.find(uid);
  if (it != names.end()) return it->second;
  const passwd* entry = ::getpwuid(uid);
  return names[uid] = entry ? entry->pw_name : std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  static std::map<gid_t, std::string> names;
  auto it = names.find(gid);
  if (it != names.end()) return it->second;
  const group* entry = ::getgrgid(gid);
  return names[gid] = entry ? entry->gr_name : std::to_string(gid);
}

std::string Owner(const EntryFacts& facts) { return UserName(facts.uid) + ":" + GroupName(facts.gid); }

std::string KindName(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return "file";
    case S_IFDIR: return "directory";
    case S_IFLNK: return "symbolic link";
    case S_IFIFO: return "fifo";
    case S_IFSOCK: return "socket";
    case S_IFCHR: return "character device";
    case S_IFBLK: return "block device";
  }
  return "unknown kind";
}

std::string DeviceNumbers(dev_t device) {
  return std::to_string(major(device)) + "," + std::to_string(minor(device));
}

bool IsWhiteout(const struct stat& info) { return S_ISCHR(info.st_mode) && info.st_rdev == 0; }

std::string Join(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

std::string FdPath(int dirFd, const std::string& name) {
  return "/proc/self/fd/" + std::to_string(dirFd) + (name.empty() ? "" : "/" + name);
}

// The walk over one layer.
class Walker {
 public:
  Walker(bool withDiffs, std::vector<Change>& changes, std::vector<std::string>& errors)
      : with_diffs_(withDiffs), changes_(changes), errors_(errors) {}

  // Compares the upper directory `upperDir` with `lowerDir` (-1: nothing
  // below); `hidden`: the lower entries that the upper directory lacks are
  // gone (an opaque directory, or one inside an opaque directory).
  void WalkDirectory(int upperDir, int lowerDir, const std::string& path, bool hidden) {
    std::vector<std::string> names = Names(upperDir, path);
    std::set<std::string> present(names.begin(), names.end());
    for (const std::string& name : names) WalkEntry(upperDir, lowerDir, name, Join(path, name), hidden);
    if (hidden && lowerDir >= 0) {
      for (const std::string& name : Names(lowerDir, path)) {
        if (!present.count(name)) ListRemoved(lowerDir, name, Join(path, name));
      }
    }
  }

 private:
  std::vector<std::string> Names(int dirFd, const std::string& path) {
    std::vector<std::string> names;
    int copy = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (dir == nullptr) {
      if (copy >= 0) ::close(copy);
      errors_.push_back("cannot read the directory " + PrintablePath(path) + ": " + std::strerror(errno));
      return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
  }

  bool Facts(int dirFd, const std::string& name, EntryFacts& facts, struct stat& info) {
    if (dirFd < 0 || ::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    facts.mode = info.st_mode;
    facts.uid = info.st_uid;
    facts.gid = info.st_gid;
    facts.size = info.st_size;
    facts.device = (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) ? info.st_rdev : 0;
    facts.linkTarget.clear();
    if (S_ISLNK(info.st_mode)) {
      std::vector<char> buffer(static_cast<std::size_t>(info.st_size) + 256);
      ssize_t got = ::readlinkat(dirFd, name.c_str(), buffer.data(), buffer.size());
      if (got > 0) facts.linkTarget.assign(buffer.data(), static_cast<std::size_t>(got));
    }
    return true;
  }

  Fd OpenDirectory(int dirFd, const std::string& name) {
    if (dirFd < 0) return Fd();
    return Fd(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }

  void WalkEntry(int upperDir, int lowerDir, const std::string& name, const std::string& path,
                 bool hidden) {
    EntryFacts upper, lower;
    struct stat upperInfo {}, lowerInfo {};
    if (!Facts(upperDir, name, upper, upperInfo)) {
      errors_.push_back("cannot read " + PrintablePath(path) + ": " + std::strerror(errno));
      return;
    }
    bool before = Facts(lowerDir, name, lower, lowerInfo);
    if (IsWhiteout(upperInfo)) {
      if (before) ListRemoved(lowerDir, name, path);
      return;
    }
    if (!before) {
      changes_.push_back({path, ChangeKind::Added, upper, {}, {}});
    } else {
      std::vector<std::string> differences = Differences(upperDir, lowerDir, name, upper, lower);
      if (!differences.empty()) {
        Change change{path, ChangeKind::Changed, upper, differences, {}};
        if (with_diffs_ && S_ISREG(upper.mode) && S_ISREG(lower.mode) &&
            std::find(differences.begin(), differences.end(), "content") != differences.end()) {
          change.diff = TextFileDiff(lowerDir, upperDir, name, path, lower, upper);
        }
        changes_.push_back(change);
      }
    }
    if (S_ISDIR(upper.mode)) {
      Fd upperChild = OpenDirectory(upperDir, name);
      if (upperChild.get() < 0) {
        errors_.push_back("cannot open " + PrintablePath(path) + ": " + std::strerror(errno));
        return;
      }
      Fd lowerChild = before && S_ISDIR(lower.mode) ? OpenDirectory(lowerDir, name) : Fd();
      WalkDirectory(upperChild.get(), lowerChild.get(), path, hidden || IsOpaque(upperDir, name));
    }
  }

  // The entry and, for a directory, everything below it, as removals.
  void ListRemoved(int lowerDir, const std::string& name, const std::string& path) {
    EntryFacts facts;
    struct stat info {};
    if (!Facts(lowerDir, name, facts, info)) return;
    changes_.push_back({path, ChangeKind::Removed, facts, {}, {}});
    if (!S_ISDIR(facts.mode)) return;
    Fd child = OpenDirectory(lowerDir, name);
    if (child.get() < 0) return;
    for (const std::string& childName : Names(child.get(), path)) {
      ListRemoved(child.get(), childName, Join(path, childName));
    }
  }

  static bool IsOpaque(int dirFd, const std::string& name) {
    char value[4] = {};
    ssize_t got = ::lgetxattr(FdPath(dirFd, name).c_str(), "trusted.overlay.opaque", value, sizeof value);
    return got > 0 && value[0] == 'y';
  }

  // The extended attributes a program can see: the overlay's own are left out.
  static std::map<std::string, std::string> Attributes(int dirFd, const std::string& name) {
    std::map<std::string, std::string> attributes;
    std::string path = FdPath(dirFd, name);
    ssize_t size = ::llistxattr(path.c_str(), nullptr, 0);
    if (size <= 0) return attributes;
    std::vector<char> list(static_cast<std::size_t>(size));
    size = ::llistxattr(path.c_str(), list.data(), list.size());
    for (ssize_t at = 0; at < size;) {
      std::string key = list.data() + at;
      at += static_cast<ssize_t>(key.size()) + 1;
      if (key.rfind("trusted.overlay.", 0) == 0) continue;
      ssize_t length = ::lgetxattr(path.c_str(), key.c_str(), nullptr, 0);
      std::string value(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
      if (length > 0) ::lgetxattr(path.c_str(), key.c_str(), value.data(), value.size());
      attributes[key] = value;
    }
    return attributes;
  }

  static bool SameContent(int upperDir, int lowerDir, const std::string& name) {
    Fd a(::openat(upperDir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    Fd b(::openat(lowerDir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (a.get() < 0 || b.get() < 0) return false;
    std::vector<char> bufferA(65536), bufferB(65536);
    for (;;) {
      ssize_t gotA = ::read(a.get(), bufferA.data(), bufferA.size());
      if (gotA < 0) return false;
      std::size_t have = 0;
      while (have < static_cast<std::size_t>(gotA)) {
        ssize_t gotB = ::read(b.get(), bufferB.data() + have, static_cast<std::size_t>(gotA) - have);
        if (gotB <= 0) return false;
        have += static_cast<std::size_t>(gotB);
      }
      if (std::memcmp(bufferA.data(), bufferB.data(), have) != 0) return false;
      if (gotA == 0) {
        char extra;
        return ::read(b.get(), &extra, 1) == 0;
      }
    }
  }

  std::vector<std::string> Differences(int upperDir, int lowerDir, const std::string& name,
                                       const EntryFacts& upper, const EntryFacts& lower) {
    std::vector<std::string> differences;
    if ((upper.mode & S_IFMT) != (lower.mode & S_IFMT)) {
      differences.push_back("kind " + KindName(lower.mode) + " -> " + KindName(upper.mode));
      return differences;
    }
    if (!S_ISLNK(upper.mode) && (upper.mode & 07777) != (lower.mode & 07777)) {
      differences.push_back("mode " + Octal(lower.mode & 07777, 4) + " -> " + Octal(upper.mode & 07777, 4));
    }
    if (upper.uid != lower.uid || upper.gid != lower.gid) {
      differences.push_back("owner " + Owner(lower) + " -> " + Owner(upper));
    }
    if (S_ISLNK(upper.mode) && upper.linkTarget != lower.linkTarget) {
      differences.push_back("link target " + PrintablePath(lower.linkTarget) + " -> " +
                            PrintablePath(upper.linkTarget));
    }
    if ((S_ISCHR(upper.mode) || S_ISBLK(upper.mode)) && upper.device != lower.device) {
      differences.push_back("device " + DeviceNumbers(lower.device) + " -> " + DeviceNumbers(upper.device));
    }
    if (S_ISREG(upper.mode) && (upper.size != lower.size || !SameContent(upperDir, lowerDir, name))) {
      differences.push_back("content");
    }
    if (!S_ISLNK(upper.mode) && Attributes(upperDir, name) != Attributes(lowerDir, name)) {
      differences.push_back("extended attributes");
    }
    return differences;
  }

  static bool ReadSmallText(int dirFd, const std::string& name, off_t size, std::string& text) {
    if (size > kDiffMaxBytes) return false;
    Fd file(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) return false;
    text.assign(static_cast<std::size_t>(size) + 1, '\0');
    std::size_t have = 0;
    for (ssize_t got; (got = ::read(file.get(), text.data() + have, text.size() - have)) > 0;) {
      have += static_cast<std::size_t>(got);
      if (have == text.size()) return false;  // grew while read
    }
    text.resize(have);
    return text.find('\0') == std::string::npos;
  }

  static std::string TextFileDiff(int lowerDir, int upperDir, const std::string& name,
                                  const std::string& path, const EntryFacts& lower,
                                  const EntryFacts& upper) {
    std::string before, after;
    if (!ReadSmallText(lowerDir, name, lower.size, before) ||
        !ReadSmallText(upperDir, name, upper.size, after)) {
      return {};
    }
    return UnifiedDiff(before, after, PrintablePath(path) + " (before)", PrintablePath(path) + " (after)");
  }

  bool with_diffs_;
  std::vector<Change>& changes_;
  std::vector<std::string>& errors_;
};

}  // namespace

std::vector<Change> CollectChanges(const std::vector<OverlayLayers>& layers, bool withDiffs,
                                   std::vector<std::string>& errors) {
  std::vector<Change> changes;
  Walker walker(withDiffs, changes, errors);
  for (const OverlayLayers& layer : layers) {
    // The overlay's root took the mode and owner of the mount's root when it
    // was made; a difference now is the run's.
    struct stat upper {}, lower {};
    if (::fstat(layer.upperFd, &upper) == 0 && ::fstat(layer.lowerFd, &lower) == 0 &&
        ((upper.st_mode & 07777) != (lower.st_mode & 07777) || upper.st_uid != lower.st_uid ||
         upper.st_gid != lower.st_gid)) {
      EntryFacts before{lower.st_mode, lower.st_uid, lower.st_gid, 0, 0, {}};
      EntryFacts after{upper.st_mode, upper.st_uid, upper.st_gid, 0, 0, {}};
      std::vector<std::string> differences;
      if ((upper.st_mode & 07777) != (lower.st_mode & 07777)) {
        differences.push_back("mode " + Octal(lower.st_mode & 07777, 4) + " -> " + Octal(upper.st_mode & 07777, 4));
      }
      if (upper.st_uid != lower.st_uid || upper.st_gid != lower.st_gid) {
        differences.push_back("owner " + Owner(before) + " -> " + Owner(after));
      }
      changes.push_back({layer.mountPoint, ChangeKind::Changed, after, differences, {}});
    }
    walker.WalkDirectory(layer.upperFd, layer.lowerFd, layer.mountPoint, false);
  }
  std::sort(changes.begin(), changes.end(),
            [](const Change& a, const Change& b) { return a.path < b.path; });
  return changes;
}

std::string PrintablePath(const std::string& path) {
  std::string text;
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f || c == '\\') {
      text += "\\" + Octal(c, 3);
    } else {
      text += static_cast<char>(c);
    }
  }
  return text;
}

std::string FormatChange(const Change& change) {
  static const char* const kWords[] = {"added", "changed", "removed"};
  const EntryFacts& facts = change.facts;
  std::string line = std::string(kWords[static_cast<int>(change.kind)]) + " " + PrintablePath(change.path) +
                     " (" + KindName(facts.mode);
  if (S_ISLNK(facts.mode)) line += " -> " + PrintablePath(facts.linkTarget);
  if (S_ISCHR(facts.mode) || S_ISBLK(facts.mode)) line += " " + DeviceNumbers(facts.device);
  if (!S_ISLNK(facts.mode)) line += ", " + Octal(facts.mode & 07777, 4);
  line += ", " + Owner(facts);
  if (S_ISREG(facts.mode)) line += ", " + std::to_string(facts.size) + " bytes";
  line += ")";
  for (std::size_t i = 0; i < change.differences.size(); ++i) {
    line += (i == 0 ? ": " : ", ") + change.differences[i];
  }
  return line;
}
