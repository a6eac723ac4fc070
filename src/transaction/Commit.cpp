#include "transaction/Commit.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "transaction/Journal.h"

namespace {

constexpr const char* kOverlayPrefix = "trusted.overlay.";
constexpr const char* kCapability = "security.capability";

struct Failure {
  std::string reason;
};

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error = errno) {
  throw Failure{"cannot " + what + " " + path + ": " + std::strerror(error)};
}

std::string Join(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

std::string Parent(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool Lstat(const std::string& path, struct stat& info) { return ::lstat(path.c_str(), &info) == 0; }

bool Exists(const std::string& path) {
  struct stat info {};
  return Lstat(path, info);
}


bool IsWhiteout(const struct stat& info) { return S_ISCHR(info.st_mode) && info.st_rdev == 0; }

std::vector<std::string> Names(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) Fail("read the directory", directory);
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// The extended attributes of an entry, the overlay's own left out, the
// capability last (setting an owner or a mode before it would clear it).
std::vector<std::pair<std::string, std::string>> Xattrs(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> xattrs;
  ssize_t size = ::llistxattr(path.c_str(), nullptr, 0);
  if (size < 0) {
    if (errno == ENOTSUP) return xattrs;
    Fail("list the attributes of", path);
  }
  if (size == 0) return xattrs;
  std::string names(static_cast<std::size_t>(size), '\0');
  size = ::llistxattr(path.c_str(), names.data(), names.size());
  if (size < 0) Fail("list the attributes of", path);
  names.resize(static_cast<std::size_t>(size));
  std::string capability;
  bool hasCapability = false;
  for (std::size_t at = 0; at < names.size();) {
    std::string name = names.c_str() + at;
    at += name.size() + 1;
    if (name.empty() || name.rfind(kOverlayPrefix, 0) == 0) continue;
    ssize_t length = ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (length < 0) Fail("read the attribute " + name + " of", path);
    std::string value(static_cast<std::size_t>(length), '\0');
    length = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (length < 0) Fail("read the attribute " + name + " of", path);
    value.resize(static_cast<std::size_t>(length));
    if (name == kCapability) {
      capability = value;
      hasCapability = true;
    } else {
      xattrs.emplace_back(name, value);
    }
  }
  std::sort(xattrs.begin(), xattrs.end());
  if (hasCapability) xattrs.emplace_back(kCapability, capability);
  return xattrs;
}

EntryMeta MetaOf(const std::string& path, const struct stat& info) {
  EntryMeta meta;
  meta.mode = info.st_mode & 07777;
  meta.uid = info.st_uid;
  meta.gid = info.st_gid;
  meta.mtimeSec = info.st_mtim.tv_sec;
  meta.mtimeNsec = info.st_mtim.tv_nsec;
  meta.xattrs = Xattrs(path);
  return meta;
}

void WriteAll(int fd, const char* data, std::size_t size, const std::string& path) {
  while (size > 0) {
    ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) Fail("write", path);
    data += put;
    size -= static_cast<std::size_t>(put);
  }
}

// Owner, then mode (a new owner clears set-id bits), then the attributes
// (a new owner clears the capability), then the time, all on the open
// entry itself (a file or a directory).
void SetFileMeta(int fd, const std::string& path, const EntryMeta& meta) {
  if (::fchown(fd, meta.uid, meta.gid) != 0) Fail("set the owner of", path);
  if (::fchmod(fd, meta.mode) != 0) Fail("set the mode of", path);
  for (const auto& [name, value] : meta.xattrs) {
    if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) {
      Fail("set the attribute " + name + " of", path);
    }
  }
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(meta.mtimeSec), meta.mtimeNsec}};
  if (::futimens(fd, times) != 0) Fail("set the time of", path);
}

// ------------------------------------------- reaching entries by descriptor
//
// Every entry the commit touches on the real system is reached from a held
// directory descriptor, never by a path that the kernel resolves again:
// another user who can change a directory on the way (her home, /var/tmp)
// could otherwise swap it for a symbolic link to /etc between two calls.

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// A directory on the way to an entry is no longer where the plan saw it:
// gone, or a symbolic link, a file or another mount stands at its name.
// Nothing the commit made can be reached there any more.
struct Unreachable : Failure {};

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> components;
  std::size_t start = 1;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) components.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

bool IsBelow(const std::string& path, const std::string& root) {
  return root == "/" || path == root || path.compare(0, root.size() + 1, root + "/") == 0;
}

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// A directory that Reach opened: shared with Reach's own list, so that a
// directory dropped from the list stays open for the step still using it.
class HeldDirectory {
 public:
  explicit HeldDirectory(std::shared_ptr<const Fd> fd) : fd_(std::move(fd)) {}
  int get() const { return fd_->get(); }

 private:
  std::shared_ptr<const Fd> fd_;
};

// Opens directories one component at a time, never following a link, and
// below a layer's root never into another mount.
//
// The directories walked stay open for the rest of a pass over the steps,
// by path, each with the device it had when it was opened: a later walk
// through them uses those very descriptors, the directories it checked,
// and checks their devices again against its own layer's root. Planning
// refused every directory on the way that a user other than root can
// change, so within a pass only the commit itself renames or removes
// entries there, and it says so (Changed): what was held at that path and
// below it leads to the entry that left the name, and is dropped. Between
// passes lie the flushes and the journal's marks, the commit's longest
// pauses: a new pass (NewPass) walks again from "/", so that a directory
// swapped or a file system mounted meanwhile is seen as a walk sees it.
class Reach {
 public:
  explicit Reach(std::vector<std::string> roots) : roots_(std::move(roots)) {}

  HeldDirectory Directory(const std::string& path) {
    // A commit may change entries in more directories than a process may
    // hold open: past a bound, what is held goes and is walked again. The
    // steps come in the order of their paths, so a few dozen directories
    // cover the ones the next steps need.
    if (opened_.size() >= kMostHeld) opened_.clear();
    std::string root = "/";
    for (const std::string& candidate : roots_) {
      if (IsBelow(path, candidate) && candidate.size() > root.size()) root = candidate;
    }
    const Opened* at = &Open("/", nullptr, "/");
    std::string walked;
    dev_t device = 0;
    bool below = false;
    for (const std::string& component : Components(path)) {
      walked += "/" + component;
      at = &Open(walked, at, component);
      // Above the layer's root, any mount may be crossed: only the root's
      // own device and what lies below it are read.
      if (below || walked.size() >= root.size()) {
        if (below && at->device != device) {
          throw Unreachable{{"cannot open the directory " + walked + ": another file system is mounted there"}};
        }
        if (!below) {
          below = true;
          device = at->device;
        }
      }
    }
    return HeldDirectory(at->fd);
  }

  // The directory that holds `path`.
  HeldDirectory Parent(const std::string& path) { return Directory(::Parent(path)); }

  // The commit renamed or removed the entry at `path` (or may have, in a
  // step that failed part way): nothing at it or below it is used again.
  void Changed(const std::string& path) {
    if (path.empty()) return;
    opened_.erase(path);
    const std::string prefix = path == "/" ? path : path + "/";
    for (auto it = opened_.lower_bound(prefix);
         it != opened_.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
      it = opened_.erase(it);
    }
  }

  // A pass over the steps begins after a pause: every directory is walked
  // again.
  void NewPass() { opened_.clear(); }

 private:
  struct Opened {
    std::shared_ptr<const Fd> fd;
    dev_t device;
  };

  // The directory `walked`: the one held, or `component` opened in `from`
  // (from nothing: "/").
  const Opened& Open(const std::string& walked, const Opened* from, const std::string& component) {
    if (auto held = opened_.find(walked); held != opened_.end()) return held->second;
    Fd next(from == nullptr ? ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                            : ::openat(from->fd->get(), component.c_str(), kDirectoryFlags));
    if (next.get() < 0) {
      int error = errno;
      std::string reason = "cannot open the directory " + walked + ": ";
      if (error == ELOOP) reason += "it is a symbolic link";
      else reason += std::strerror(error);
      if (from != nullptr && (error == ENOENT || error == ELOOP || error == ENOTDIR)) throw Unreachable{{reason}};
      throw Failure{reason};
    }
    struct stat info {};
    if (::fstat(next.get(), &info) != 0) Fail("read", walked);
    return opened_.emplace(walked, Opened{std::make_shared<const Fd>(std::move(next)), info.st_dev}).first->second;
  }

  static constexpr std::size_t kMostHeld = 64;

  std::vector<std::string> roots_;
  std::map<std::string, Opened> opened_;
};

// Once a step that renames or removes entries ends, taken or failed part
// way, `reach` lets go of what it held at the step's names.
class ForgetNames {
 public:
  ForgetNames(Reach& reach, std::vector<const std::string*> paths) : reach_(reach), paths_(std::move(paths)) {}
  ~ForgetNames() {
    for (const std::string* path : paths_) reach_.Changed(*path);
  }
  ForgetNames(const ForgetNames&) = delete;
  ForgetNames& operator=(const ForgetNames&) = delete;

 private:
  Reach& reach_;
  std::vector<const std::string*> paths_;
};

bool ExistsAt(int dir, const std::string& name, struct stat* info = nullptr) {
  struct stat local {};
  return ::fstatat(dir, name.c_str(), info ? info : &local, AT_SYMLINK_NOFOLLOW) == 0;
}

// Whether the entry `name` in `dir` is the one the journal recorded as `id`:
// what the commit staged or kept, not what someone else put at that name.
bool Owns(int dir, const std::string& name, const std::optional<EntryId>& id) {
  struct stat info {};
  return id && ExistsAt(dir, name, &info) && info.st_dev == id->first && info.st_ino == id->second;
}

// Told of an entry the moment it is made, before anything is written to it.
using Made = std::function<void(const struct stat&)>;

// The entry `name` of `dir` has just been made.
void TellMade(int dir, const std::string& name, const std::string& shown, const Made& made) {
  struct stat info {};
  if (!made) return;
  if (!ExistsAt(dir, name, &info)) Fail("read", shown);
  made(info);
}

// Copies the data of `from` to the new file `name` in `dir` and gives it `meta`.
void CopyData(const std::string& from, int dir, const std::string& name, const std::string& shown,
              const EntryMeta& meta, const Made& made) {
  Fd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.get() < 0) Fail("read", from);
  Fd out(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) Fail("create", shown);
  TellMade(dir, name, shown, made);
  // Only the data is copied: the holes of a sparse file stay holes.
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) Fail("read", from);
  char buffer[65536];
  off_t at = 0;
  while (at < info.st_size) {
    off_t data = ::lseek(in.get(), at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // a hole up to the end
    if (data < 0) data = at;                // no hole information: all data
    off_t hole = ::lseek(in.get(), data, SEEK_HOLE);
    if (hole < 0) hole = info.st_size;
    for (off_t offset = data; offset < hole;) {
      std::size_t want = static_cast<std::size_t>(std::min<off_t>(hole - offset, sizeof buffer));
      ssize_t got = ::pread(in.get(), buffer, want, offset);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) Fail("read", from);
      if (got == 0) break;
      if (::lseek(out.get(), offset, SEEK_SET) < 0) Fail("write", shown);
      WriteAll(out.get(), buffer, static_cast<std::size_t>(got), shown);
      offset += got;
    }
    at = hole;
  }
  if (::ftruncate(out.get(), info.st_size) != 0) Fail("write", shown);
  SetFileMeta(out.get(), shown, meta);
  if (::close(out.Release()) != 0) Fail("write", shown);
}

// Gives the link or special file `name` in `dir` its owner, mode, attributes
// and time through a descriptor of the entry itself (opening a device or a
// pipe to change it would act on what it stands for).
void SetNodeMeta(int dir, const std::string& name, const std::string& shown, const EntryMeta& meta,
                 mode_t kind) {
  Fd node(::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (node.get() < 0) Fail("open", shown);
  struct stat info {};
  if (::fstat(node.get(), &info) != 0) Fail("read", shown);
  if ((info.st_mode & S_IFMT) != kind) Fail("set the attributes of", shown, EEXIST);
  if (::fchownat(node.get(), "", meta.uid, meta.gid, AT_EMPTY_PATH) != 0) Fail("set the owner of", shown);
  // The descriptor's name in /proc leads to this very entry; a link's own
  // attributes are reached through its directory's.
  const std::string self = "/proc/self/fd/" + std::to_string(node.get());
  const std::string inDir = "/proc/self/fd/" + std::to_string(dir) + "/" + name;
  const bool link = kind == S_IFLNK;
  if (!link && ::chmod(self.c_str(), meta.mode) != 0) Fail("set the mode of", shown);
  for (const auto& [attribute, value] : meta.xattrs) {
    int set = link ? ::lsetxattr(inDir.c_str(), attribute.c_str(), value.data(), value.size(), 0)
                   : ::setxattr(self.c_str(), attribute.c_str(), value.data(), value.size(), 0);
    if (set != 0) Fail("set the attribute " + attribute + " of", shown);
  }
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(meta.mtimeSec), meta.mtimeNsec}};
  int timed = link ? ::utimensat(dir, name.c_str(), times, AT_SYMLINK_NOFOLLOW)
                   : ::utimensat(AT_FDCWD, self.c_str(), times, 0);
  if (timed != 0) Fail("set the time of", shown);
}

bool SameData(const std::string& a, const std::string& b) {
  int fa = ::open(a.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  int fb = ::open(b.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  bool same = fa >= 0 && fb >= 0;
  char ba[65536], bb[65536];
  while (same) {
    ssize_t ga = ::read(fa, ba, sizeof ba);
    ssize_t gb = ga > 0 ? ::read(fb, bb, static_cast<std::size_t>(ga)) : ::read(fb, bb, 1);
    if (ga < 0 || gb < 0 || ga != gb || std::memcmp(ba, bb, static_cast<std::size_t>(ga)) != 0) same = false;
    if (ga <= 0) break;
  }
  if (fa >= 0) ::close(fa);
  if (fb >= 0) ::close(fb);
  return same;
}

std::string LinkTarget(const std::string& path) {
  char buffer[4096];
  ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
  if (length < 0) Fail("read the symbolic link", path);
  return std::string(buffer, static_cast<std::size_t>(length));
}

// Writes a copy of the upper entry `from` as `name` in `dir` (`shown` names
// it in messages), a whole tree for a directory (removal marks inside it
// are no entries). Every name is created new: nothing already there is
// ever written through. `made` is told of the entry as soon as it exists,
// still root's, of mode 0600 (a directory 0700) and empty.
void Stage(const std::string& from, int dir, const std::string& name, const std::string& shown,
           const Made& made = {}) {
  struct stat info {};
  if (!Lstat(from, info)) Fail("read", from);
  EntryMeta meta = MetaOf(from, info);
  if (S_ISREG(info.st_mode)) {
    CopyData(from, dir, name, shown, meta, made);
  } else if (S_ISDIR(info.st_mode)) {
    if (::mkdirat(dir, name.c_str(), 0700) != 0) Fail("create the directory", shown);
    Fd opened(::openat(dir, name.c_str(), kDirectoryFlags));
    struct stat own {};
    if (opened.get() < 0 || ::fstat(opened.get(), &own) != 0) Fail("open the directory", shown);
    // Another user may have put a directory of hers at the name meanwhile.
    if (own.st_uid != ::geteuid() || (own.st_mode & 07777) != 0700) Fail("create the directory", shown, EEXIST);
    if (made) made(own);
    for (const std::string& child : Names(from)) {
      struct stat entry {};
      if (!Lstat(Join(from, child), entry)) Fail("read", Join(from, child));
      if (IsWhiteout(entry) || S_ISSOCK(entry.st_mode)) continue;
      Stage(Join(from, child), opened.get(), child, Join(shown, child));
    }
    SetFileMeta(opened.get(), shown, meta);
  } else if (S_ISLNK(info.st_mode)) {
    if (::symlinkat(LinkTarget(from).c_str(), dir, name.c_str()) != 0) Fail("create the symbolic link", shown);
    TellMade(dir, name, shown, made);
    SetNodeMeta(dir, name, shown, meta, S_IFLNK);
  } else {
    if (::mknodat(dir, name.c_str(), (info.st_mode & S_IFMT) | 0600, info.st_rdev) != 0) Fail("create", shown);
    TellMade(dir, name, shown, made);
    SetNodeMeta(dir, name, shown, meta, info.st_mode & S_IFMT);
  }
}

// Whether the entry `name` of `dir` is one the commit had just made when
// it was cut short, before its identity reached the journal: root's, of
// the mode it is made with, and empty. No other user can make one such.
bool FreshlyStaged(int dir, const std::string& name) {
  struct stat info {};
  if (!ExistsAt(dir, name, &info) || info.st_uid != ::geteuid()) return false;
  const mode_t mode = info.st_mode & 07777;
  if (S_ISREG(info.st_mode)) return mode == 0600 && info.st_size == 0;
  if (S_ISLNK(info.st_mode)) return true;
  if (S_ISDIR(info.st_mode)) {
    if (mode != 0700) return false;
    Fd opened(::openat(dir, name.c_str(), kDirectoryFlags));
    DIR* listing = opened.get() < 0 ? nullptr : ::fdopendir(opened.get());
    if (listing == nullptr) return false;
    opened.Release();
    bool empty = true;
    while (dirent* entry = ::readdir(listing)) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) empty = false;
    }
    ::closedir(listing);
    return empty;
  }
  return mode == 0600;
}

// Removes the entry `name` of `parent` and, for a directory, everything
// below it, as rm -rf does: from held descriptors, one level at a time (so
// no depth is too deep), never following a link and never entering another
// mount. Going back up, each directory is checked to be the one come down
// from; a tree moved meanwhile fails the removal.
void RemoveAt(int parent, const std::string& name, const std::string& shown) {
  struct stat top {};
  if (!ExistsAt(parent, name, &top)) return;
  if (!S_ISDIR(top.st_mode)) {
    if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) Fail("remove", shown);
    return;
  }
  struct stat holder {};
  if (::fstat(parent, &holder) != 0) Fail("read the directory of", shown);
  struct Level {
    dev_t device;
    ino_t inode;
    std::string name;
  };
  std::vector<Level> levels;
  Fd fd;
  auto enter = [&](int from, const std::string& child) {
    Fd next(::openat(from, child.c_str(), kDirectoryFlags));
    struct stat info {};
    if (next.get() < 0 || ::fstat(next.get(), &info) != 0) Fail("remove", shown);
    if (info.st_dev != holder.st_dev) {
      throw Failure{"cannot remove " + shown + ": another file system is mounted inside it"};
    }
    levels.push_back({info.st_dev, info.st_ino, child});
    fd = std::move(next);
  };
  enter(parent, name);
  while (!levels.empty()) {
    // Files go at once; the first subdirectory is entered.
    Fd listing(::dup(fd.get()));
    DIR* dir = listing.get() < 0 ? nullptr : ::fdopendir(listing.get());
    if (dir == nullptr) Fail("read the directory", shown);
    listing.Release();  // the stream owns it now
    ::rewinddir(dir);
    std::string subdirectory;
    int error = 0;
    while (dirent* entry = ::readdir(dir)) {
      std::string child = entry->d_name;
      if (child == "." || child == "..") continue;
      struct stat info {};
      if (!ExistsAt(fd.get(), child, &info)) continue;
      if (S_ISDIR(info.st_mode)) {
        if (subdirectory.empty()) subdirectory = child;
      } else if (::unlinkat(fd.get(), child.c_str(), 0) != 0 && errno != ENOENT) {
        error = errno;
        break;
      }
    }
    ::closedir(dir);
    if (error != 0) Fail("remove", shown, error);
    if (!subdirectory.empty()) {
      enter(fd.get(), subdirectory);
      continue;
    }
    const std::string empty = levels.back().name;
    levels.pop_back();
    if (levels.empty()) {
      fd = Fd();
      if (::unlinkat(parent, empty.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) Fail("remove", shown);
      break;
    }
    Fd up(::openat(fd.get(), "..", kDirectoryFlags));
    struct stat info {};
    if (up.get() < 0 || ::fstat(up.get(), &info) != 0) Fail("remove", shown);
    if (info.st_dev != levels.back().device || info.st_ino != levels.back().inode) {
      throw Failure{"cannot remove " + shown + ": a directory in it was moved while it was removed"};
    }
    fd = std::move(up);
    if (::unlinkat(fd.get(), empty.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) Fail("remove", shown);
  }
}

// Removes the entry at `path` when it is the one the journal recorded as
// `id`; nothing when the directory it was in is no longer reachable
// (nothing the commit made is there then), or when another entry stands at
// the name (another user's, put there in a sticky directory: hers).
void RemoveTree(Reach& reach, const std::string& path, const std::optional<EntryId>& id, bool staged = false) {
  const ForgetNames forget(reach, {&path});
  try {
    HeldDirectory parent = reach.Parent(path);
    // A staged entry whose identity a kill kept from the journal is the
    // commit's while it is as the commit made it.
    const bool fresh = staged && !id && FreshlyStaged(parent.get(), BaseName(path));
    if (!fresh && !Owns(parent.get(), BaseName(path), id)) return;
    RemoveAt(parent.get(), BaseName(path), path);
  } catch (const Unreachable&) {
  }
}

void SyncDirectory(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Fail("open the directory", path);
  int synced = ::fsync(fd);
  int error = errno;
  ::close(fd);
  if (synced != 0) Fail("flush the directory", path, error);
}

void RenameAt(int dir, const std::string& from, const std::string& to, const std::string& shown,
              unsigned flags = 0) {
  if (::renameat2(dir, from.c_str(), dir, to.c_str(), flags) != 0) Fail("rename " + from + " to", shown);
}

// ------------------------------------------------------------ the steps

// A step's names: its target, staged and kept entries share one directory.
struct StepPlace {
  HeldDirectory dir;
  std::string target, temp, aside;
};

StepPlace PlaceOf(Reach& reach, const JournalStep& step) {
  for (const std::string* other : {&step.temp, &step.aside}) {
    if (!other->empty() && ::Parent(*other) != ::Parent(step.target)) {
      throw Failure{"the journal's step for " + step.target + " names another directory"};
    }
  }
  return {reach.Parent(step.target), BaseName(step.target), step.temp.empty() ? "" : BaseName(step.temp),
          step.aside.empty() ? "" : BaseName(step.aside)};
}

void SetDirectoryMeta(Reach& reach, const std::string& path, const EntryMeta& meta) {
  HeldDirectory dir = reach.Directory(path);
  SetFileMeta(dir.get(), path, meta);
}

// Takes a step; taking it again after it was (partly) taken is harmless,
// which is what the recovery relies on.
void Apply(Reach& reach, const JournalStep& step) {
  switch (step.kind) {
    case StepKind::Put: {
      const ForgetNames forget(reach, {&step.target, &step.temp, &step.aside});
      StepPlace at = PlaceOf(reach, step);
      const int dir = at.dir.get();
      struct stat temp {}, target {};
      if (!ExistsAt(dir, at.temp, &temp)) return;  // taken already
      // Taken already, and another entry put at the staged name since.
      if (!step.staged || temp.st_dev != step.staged->first || temp.st_ino != step.staged->second) return;
      bool hasTarget = ExistsAt(dir, at.target, &target);
      if (hasTarget && !at.aside.empty() && !ExistsAt(dir, at.aside)) {
        // The old entry is kept until the commit is done: a directory is
        // moved aside, a file gets a second name (its own name is replaced
        // in one rename below).
        if (S_ISDIR(target.st_mode)) {
          RenameAt(dir, at.target, at.aside, step.aside, RENAME_NOREPLACE);
          hasTarget = false;
        } else if (::linkat(dir, at.target.c_str(), dir, at.aside.c_str(), 0) != 0) {
          Fail("keep the old entry", step.target);
        }
      }
      if (hasTarget && (S_ISDIR(target.st_mode) || S_ISDIR(temp.st_mode))) {
        if (S_ISDIR(target.st_mode) || at.aside.empty()) Fail("replace", step.target, EEXIST);
        if (::unlinkat(dir, at.target.c_str(), 0) != 0) Fail("remove", step.target);
      }
      RenameAt(dir, at.temp, at.target, step.target);
      return;
    }
    case StepKind::Remove: {
      const ForgetNames forget(reach, {&step.target, &step.temp, &step.aside});
      StepPlace at = PlaceOf(reach, step);
      const int dir = at.dir.get();
      if (!ExistsAt(dir, at.target)) return;  // taken already, or gone meanwhile
      if (!ExistsAt(dir, at.aside)) {
        RenameAt(dir, at.target, at.aside, step.aside, RENAME_NOREPLACE);
        return;
      }
      // Taken already, and another entry put at the target's name since.
      if (Owns(dir, at.aside, step.kept)) return;
      // Another user's entry took the name the old one is to be kept at:
      // the removal cannot be taken, and is not skipped unsaid.
      throw Failure{"cannot remove " + step.target + ": another entry stands at " + step.aside +
                    ", where it is to be kept until the commit is done"};
    }
    case StepKind::Meta:
      SetDirectoryMeta(reach, step.target, step.meta);
      return;
    case StepKind::SyncDir: {
      HeldDirectory dir = reach.Directory(step.target);
      if (::fsync(dir.get()) != 0) Fail("flush the directory", step.target);
      return;
    }
  }
}

// Undoes a step of a failed commit: one that was `taken`, or the step that
// failed (taken in part at most: its rename never happened). Each state a
// kill can leave an undo in is told from the names alone, so undoing again
// is harmless. A step whose directory can no longer be reached has nothing
// of the commit's left to undo there.
void Undo(Reach& reach, const JournalStep& step, bool taken) try {
  switch (step.kind) {
    case StepKind::Put: {
      const ForgetNames forget(reach, {&step.target, &step.temp, &step.aside});
      StepPlace at = PlaceOf(reach, step);
      const int dir = at.dir.get();
      const bool kept = !at.aside.empty() && Owns(dir, at.aside, step.kept);
      if (!taken) {
        // At most the old entry was given its second name or moved aside.
        if (kept && ExistsAt(dir, at.target)) {
          if (::unlinkat(dir, at.aside.c_str(), 0) != 0) Fail("remove", step.aside);
        } else if (kept) {
          RenameAt(dir, at.aside, at.target, step.target, RENAME_NOREPLACE);
        }
        return;  // the staged entry goes with the clean-up
      }
      // The new entry goes back to its staged name, the old one back to its
      // own, then the new one is removed.
      if (!ExistsAt(dir, at.temp) && (kept || at.aside.empty()) && Owns(dir, at.target, step.staged)) {
        RenameAt(dir, at.target, at.temp, step.temp, RENAME_NOREPLACE);
      }
      if (kept) RenameAt(dir, at.aside, at.target, step.target, RENAME_NOREPLACE);
      if (Owns(dir, at.temp, step.staged)) RemoveAt(dir, at.temp, step.temp);
      return;
    }
    case StepKind::Remove: {
      const ForgetNames forget(reach, {&step.target, &step.temp, &step.aside});
      StepPlace at = PlaceOf(reach, step);
      if (Owns(at.dir.get(), at.aside, step.kept) && !ExistsAt(at.dir.get(), at.target)) {
        RenameAt(at.dir.get(), at.aside, at.target, step.target, RENAME_NOREPLACE);
      }
      return;
    }
    case StepKind::Meta:
      SetDirectoryMeta(reach, step.target, step.oldMeta);
      return;
    case StepKind::SyncDir:
      return;
  }
} catch (const Unreachable&) {
}

// Removes what a finished or undone commit leaves: the kept old entries,
// staged entries that were never put.
void Clean(Reach& reach, const Journal& journal) {
  for (const JournalStep& step : journal.steps) {
    if (step.kind == StepKind::Put) RemoveTree(reach, step.temp, step.staged, true);
    if (!step.aside.empty()) RemoveTree(reach, step.aside, step.kept);
  }
}

// ------------------------------------------------------------- planning

// The commit would act in a directory that users other than root can
// change: it does not act at all.
struct UnsafeDirectory {
  std::string directory;
  std::string reason;
};

// Why users other than root could rename, remove or swap the entries of the
// directory `info` describes (and so lead a process of root that acts
// there elsewhere); nothing when only root can. Root's sticky directories
// (/tmp) are safe: there the entries of root stay root's, and the commit's
// own entries are checked to be its own.
std::optional<std::string> OthersCanChange(const struct stat& info) {
  if (info.st_uid != 0) return "it belongs to user " + std::to_string(info.st_uid);
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) {
    return "users other than root can write it";
  }
  return std::nullopt;
}

class Planner {
 public:
  Planner(std::vector<JournalStep>& steps, std::map<std::string, std::string>& sources,
          const OpenForWriting& writers)
      : steps_(steps), sources_(sources), writers_(writers) {}

  void Layer(const CommitLayer& layer) {
    struct stat root {}, upperRoot {};
    if (!Lstat(layer.target, root) || !S_ISDIR(root.st_mode)) Fail("open the directory", layer.target);
    // The upper directory itself (its name may be a link to it, as
    // /proc/self/fd/N is).
    const std::string upperItself = layer.upper + "/.";
    if (!Lstat(upperItself, upperRoot) || !S_ISDIR(upperRoot.st_mode)) Fail("read", layer.upper);
    mount_ = MountOf(layer.target);
    excluded_ = layer.excluded;
    // The mount point's own directory: what a command gave it (owner, mode,
    // time; attributes it set) is the upper directory's own, which started
    // as a copy of the real one's.
    EntryMeta now = MetaOf(upperItself, upperRoot), before = MetaOf(layer.target, root);
    if (now.xattrs.empty()) now.xattrs = before.xattrs;
    if (!SameMeta(now, before)) {
      CheckSafe(Parent(layer.target));
      metas_.push_back({StepKind::Meta, layer.target, {}, {}, now, before});
    }
    Directory(layer.upper, layer.target);
  }

  const std::vector<UnfaithfulEntry>& Unfaithfuls() const { return unfaithful_; }
  const std::map<std::string, struct timespec>& Times() const { return times_; }

  void Finish() {
    // Directories get their attributes after their entries changed (which
    // changes their time); the changed directories are flushed last.
    for (auto it = metas_.rbegin(); it != metas_.rend(); ++it) steps_.push_back(*it);
    for (const std::string& directory : touched_) steps_.push_back({StepKind::SyncDir, directory, {}, {}, {}, {}});
  }

 private:
  void Directory(const std::string& upper, const std::string& target) {
    for (const std::string& name : Names(upper)) Entry(Join(upper, name), Join(target, name));
  }

  void Entry(const std::string& upper, const std::string& target) {
    for (const std::string& left : excluded_) {
      if (target == left || target.compare(0, left.size() + 1, left + "/") == 0) return;
    }
    struct stat info {}, old {};
    if (!Lstat(upper, info)) Fail("read", upper);
    bool exists = Lstat(target, old);
    // Another mount's entry. (The device alone cannot tell: on an overlay
    // whose layers lie on other file systems, a file shows its layer's.)
    if (exists && MountOf(target) != mount_) return;
    if (IsWhiteout(info)) {
      if (exists) {
        if (S_ISREG(old.st_mode) && Protected(target)) Refuse(Unfaithful::Protected, target);
        Add({StepKind::Remove, target, {}, FreeName(target), {}, {}});
        KeepTime(upper, target);
      }
      return;
    }
    if (S_ISSOCK(info.st_mode)) return;
    if (S_ISDIR(info.st_mode) && exists && S_ISDIR(old.st_mode) && !Opaque(upper)) {
      // A directory whose entries a command changed has that moment as its
      // time, as it would on the system itself.
      EntryMeta now = MetaOf(upper, info), before = MetaOf(target, old);
      if (!SameMeta(now, before)) {
        CheckSafe(Parent(target));
        metas_.push_back({StepKind::Meta, target, {}, {}, now, before});
      }
      Directory(upper, target);
      return;
    }
    if (exists && !S_ISDIR(info.st_mode) && Same(upper, info, target, old)) return;
    // What a rename into place cannot do as the commands did it: keep the
    // other names of the file, the names a command gave a file, the file a
    // process writes to, a file the kernel protects.
    if (S_ISREG(info.st_mode) && info.st_nlink > 1) Refuse(Unfaithful::NewLink, target);
    if (exists && S_ISREG(old.st_mode)) {
      if (old.st_nlink > 1) Refuse(Unfaithful::OtherNames, target);
      if (auto writer = writers_.find({old.st_dev, old.st_ino}); writer != writers_.end()) {
        unfaithful_.push_back({Unfaithful::OpenForWriting, target, writer->second.pid, writer->second.program});
      }
      if (Protected(target)) Refuse(Unfaithful::Protected, target);
    }
    std::string temp = FreeName(target);
    sources_[temp] = upper;
    Add({StepKind::Put, target, temp, exists ? FreeName(target) : std::string(), {}, {}});
    KeepTime(upper, target);
  }

  // The time the directory of `target` is to have once the commit is done
  // (its upper directory's: the real one's, or the moment a command changed
  // its entries), whatever the commit's own entries did to it.
  void KeepTime(const std::string& upper, const std::string& target) {
    struct stat info {};
    if (Lstat(Parent(upper), info)) times_[Parent(target)] = info.st_mtim;
  }

  void Add(JournalStep step) {
    CheckSafe(Parent(step.target));
    touched_.insert(Parent(step.target));
    steps_.push_back(std::move(step));
  }

  // Every directory from "/" down to `directory` is one that only root can
  // change, or root's sticky one; else the commit refuses.
  void CheckSafe(const std::string& directory) {
    std::vector<std::string> way{"/"};
    std::string walked;
    for (const std::string& component : Components(directory)) {
      walked += "/" + component;
      way.push_back(walked);
    }
    for (const std::string& step : way) {
      if (safe_.count(step) != 0) continue;
      struct stat info {};
      if (!Lstat(step, info)) Fail("read", step);
      if (!S_ISDIR(info.st_mode)) Fail("open the directory", step, ENOTDIR);
      if (std::optional<std::string> reason = OthersCanChange(info)) throw UnsafeDirectory{step, *reason};
      safe_.insert(step);
    }
  }

  void Refuse(Unfaithful why, const std::string& path) { unfaithful_.push_back({why, path, 0, {}}); }

  static std::uint64_t MountOf(const std::string& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &info) != 0) Fail("read", path);
    return info.stx_mnt_id;
  }

  static bool SameMeta(const EntryMeta& a, const EntryMeta& b) {
    return a.mode == b.mode && a.uid == b.uid && a.gid == b.gid && a.xattrs == b.xattrs &&
           a.mtimeSec == b.mtimeSec && a.mtimeNsec == b.mtimeNsec;
  }

  // Whether the regular file at `path` is append-only or immutable.
  static bool Protected(const std::string& path) {
    Fd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    int flags = 0;
    if (file.get() < 0 || ::ioctl(file.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
    return (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
  }

  static bool Opaque(const std::string& path) {
    char value[2];
    ssize_t length = ::lgetxattr(path.c_str(), "trusted.overlay.opaque", value, sizeof value);
    return length == 1 && value[0] == 'y';
  }

  static bool Same(const std::string& a, const struct stat& ia, const std::string& b, const struct stat& ib) {
    if ((ia.st_mode & S_IFMT) != (ib.st_mode & S_IFMT) || ia.st_uid != ib.st_uid || ia.st_gid != ib.st_gid) {
      return false;
    }
    if (!S_ISLNK(ia.st_mode) && (ia.st_mode & 07777) != (ib.st_mode & 07777)) return false;
    if (Xattrs(a) != Xattrs(b)) return false;
    if (S_ISREG(ia.st_mode)) return ia.st_size == ib.st_size && SameData(a, b);
    if (S_ISLNK(ia.st_mode)) return LinkTarget(a) == LinkTarget(b);
    return ia.st_rdev == ib.st_rdev;
  }

  // A name beside `path` that nothing has and no other step takes.
  std::string FreeName(const std::string& path) {
    const std::string directory = Parent(path);
    for (;;) {
      std::string name = Join(directory, ".dravik-" + std::to_string(::getpid()) + "-" + std::to_string(++counter_));
      if (!Exists(name)) return name;
    }
  }

  std::vector<JournalStep>& steps_;
  std::map<std::string, std::string>& sources_;  // staged name: the upper entry it copies
  std::vector<JournalStep> metas_;
  std::set<std::string> touched_;
  std::set<std::string> safe_;  // directories that only root can change
  const OpenForWriting& writers_;
  std::vector<UnfaithfulEntry> unfaithful_;
  std::uint64_t mount_ = 0;
  std::map<std::string, struct timespec> times_;
  std::vector<std::string> excluded_;
  unsigned counter_ = 0;
};

// -------------------------------------------------------------- journal

class JournalFile {
 public:
  JournalFile(const std::string& directory, const CommitProbe& probe)
      : directory_(directory), path_(directory + "/" + kJournalName), probe_(probe) {}
  ~JournalFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Writes and flushes the listing, the journal's name (and directory) with it.
  void Create(const Journal& journal) {
    if (!Exists(directory_)) {
      std::string parent = Parent(directory_);
      if (!Exists(parent) && ::mkdir(parent.c_str(), 0755) != 0) Fail("create the directory", parent);
      if (::mkdir(directory_.c_str(), 0700) != 0) Fail("create the directory", directory_);
      SyncDirectory(parent);
    }
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) Fail("create the journal", path_);
    Probe("journal-created");
    std::string text = JournalText(journal);
    WriteAll(fd_, text.data(), text.size(), path_);
    Flush();
    SyncDirectory(directory_);
    Probe("journal-listed");
  }

  // A journal that is there already: marks are appended to it.
  void OpenForMarks() {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) Fail("open the journal", path_);
  }

  // Appends a line, flushed with the next mark.
  void Append(const std::string& line) { WriteAll(fd_, line.data(), line.size(), path_); }

  void Mark(const char* mark) {
    WriteAll(fd_, mark, std::strlen(mark), path_);
    Flush();
  }

  // Removes the journal, and its directory when nothing else is in it: a
  // system with no commit pending holds no trace of the installer. Not
  // flushed: a journal that a power cut brings back is finished or undone
  // already, and the next recovery only removes it again.
  void Remove() {
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) Fail("remove the journal", path_);
    ::rmdir(directory_.c_str());
  }

  void Probe(const std::string& point) {
    if (probe_) probe_(point);
  }

 private:
  void Flush() {
    if (::fsync(fd_) != 0) Fail("flush the journal", path_);
  }

  std::string directory_;
  std::string path_;
  const CommitProbe& probe_;
  int fd_ = -1;
};

void PrepareJournalDirectory(const std::string& directory) {
  if (std::optional<std::string> problem = UntrustedJournal(directory)) {
    throw Failure{"the journal is not safe to use: " + *problem};
  }
  if (Exists(directory + "/" + kJournalName)) {
    throw Failure{"an interrupted commit is pending (" + directory + "/" + kJournalName +
                  "); run dravik-setup --recover first"};
  }
}

// Removes what a finished commit kept, every entry tried even when one
// fails; the problems, or empty.
std::string CleanAll(Reach& reach, const Journal& journal) {
  std::string problems;
  for (const JournalStep& step : journal.steps) {
    for (const auto& [path, id] : {std::pair{&step.temp, &step.staged}, std::pair{&step.aside, &step.kept}}) {
      if (path->empty()) continue;
      try {
        RemoveTree(reach, *path, *id, path == &step.temp);
      } catch (const Failure& failure) {
        problems += (problems.empty() ? "" : "; ") + failure.reason;
      }
    }
  }
  return problems;
}

// Takes the steps of a journal that reached the point of no return, marks it
// done, removes what it kept and the journal. After the done mark nothing
// is undone: what could not be removed is left where it is, named in the
// returned text, and the journal goes (nothing left behind can make a later
// run refuse).
std::string RollForward(Reach& reach, const Journal& journal, JournalFile& file) {
  if (journal.state == JournalState::Ready) {
    for (const JournalStep& step : journal.steps) {
      Apply(reach, step);
      file.Probe("applied");
    }
    file.Mark(kDoneMark);
    file.Probe("done");
  }
  reach.NewPass();
  std::string problems = CleanAll(reach, journal);
  file.Probe("cleaned");
  file.Remove();
  return problems.empty() ? problems : "left in place: " + problems;
}

// Undoes the step that failed (the one after the `taken` ones) and the
// taken ones, in reverse; then removes what was staged and the journal.
void UndoSteps(Reach& reach, const Journal& journal, std::size_t taken, JournalFile& file) {
  reach.NewPass();
  for (std::size_t i = std::min(taken + 1, journal.steps.size()); i-- > 0;) {
    Undo(reach, journal.steps[i], i < taken);
    file.Probe("undone");
  }
  Clean(reach, journal);
  file.Probe("cleaned");
  file.Remove();
}

bool NotBefore(const struct timespec& time, const struct timespec& since) {
  return time.tv_sec > since.tv_sec || (time.tv_sec == since.tv_sec && time.tv_nsec >= since.tv_nsec);
}

// The entries of the real system that the steps would replace or remove
// and that changed since `since` (a new inode at the name, a new size or
// content, a new owner or mode: each sets the entry's change time), that
// were removed although a new one is to replace them, or that appeared
// where a new entry is to go. The commit would lose each of these changes.
std::vector<std::string> ChangedSince(Reach& reach, const Journal& journal, const struct timespec& since) {
  std::vector<std::string> changed;
  for (const JournalStep& step : journal.steps) {
    if (step.kind != StepKind::Put && step.kind != StepKind::Remove) continue;
    HeldDirectory dir = reach.Parent(step.target);
    struct stat info {};
    const bool exists = ExistsAt(dir.get(), BaseName(step.target), &info);
    const bool wasThere = step.kind == StepKind::Remove || !step.aside.empty();
    const bool changedThere = exists && NotBefore(info.st_ctim, since);
    // A removal of what is gone meanwhile loses nothing.
    const bool appearedOrWent = step.kind == StepKind::Put && exists != wasThere;
    if (changedThere || appearedOrWent) changed.push_back(step.target);
  }
  return changed;
}

}  // namespace

CommitResult CommitChanges(const std::vector<CommitLayer>& layers, const std::string& what,
                           const std::string& journalDirectory, const CommitProbe& probe,
                           const OpenForWriting& writers) {
  CommitResult result;
  Journal journal;
  journal.what = what;
  for (const CommitLayer& layer : layers) journal.roots.push_back(layer.target);
  std::optional<struct timespec> since;
  for (const CommitLayer& layer : layers) {
    if (layer.viewMade && (!since || !NotBefore(*layer.viewMade, *since))) since = layer.viewMade;
  }
  std::map<std::string, std::string> sources;
  std::map<std::string, struct timespec> times;
  try {
    PrepareJournalDirectory(journalDirectory);
    Planner planner(journal.steps, sources, writers);
    for (const CommitLayer& layer : layers) planner.Layer(layer);
    planner.Finish();
    times = planner.Times();
    if (!planner.Unfaithfuls().empty()) {
      result.ok = false;
      result.refused = true;
      result.unfaithful = planner.Unfaithfuls();
      result.error = "the commit would not give what the commands gave";
      return result;
    }
  } catch (const UnsafeDirectory& unsafe) {
    result.ok = false;
    result.refused = true;
    result.unsafeDirectory = unsafe.directory;
    result.error = "users other than root can change " + unsafe.directory + " (" + unsafe.reason + ")";
    return result;
  } catch (const Failure& failure) {
    result.ok = false;
    result.error = failure.reason;
    return result;
  }
  for (const JournalStep& step : journal.steps) {
    if (step.kind != StepKind::SyncDir) ++result.changes;
  }
  if (result.changes == 0) return result;

  Reach reach(journal.roots);
  JournalFile file(journalDirectory, probe);
  std::size_t taken = 0;
  bool ready = false, done = false;
  try {
    file.Create(journal);
    // Each new entry is staged beside its target, and its identity
    // recorded: only what the commit made is ever taken from that name.
    for (std::size_t i = 0; i < journal.steps.size(); ++i) {
      JournalStep& step = journal.steps[i];
      if (step.kind != StepKind::Put) continue;
      HeldDirectory dir = reach.Parent(step.temp);
      Stage(sources.at(step.temp), dir.get(), BaseName(step.temp), step.temp, [&](const struct stat& made) {
        step.staged = EntryId{made.st_dev, made.st_ino};
        file.Append(StagedLine(i, *step.staged));
      });
      file.Probe("staged");
    }
    // Last look before the point of no return: a change made on the system
    // while the view was open is never overwritten.
    if (since) {
      result.changedMeanwhile = ChangedSince(reach, journal, *since);
      if (!result.changedMeanwhile.empty()) {
        result.refused = true;
        std::string names;
        for (const std::string& path : result.changedMeanwhile) names += (names.empty() ? "" : ", ") + path;
        throw Failure{"changed on the system while the commands ran: " + names};
      }
    }
    // The entries to be kept until the commit is done, as they are now.
    for (std::size_t i = 0; i < journal.steps.size(); ++i) {
      JournalStep& step = journal.steps[i];
      if (step.aside.empty()) continue;
      HeldDirectory dir = reach.Parent(step.target);
      struct stat old {};
      if (!ExistsAt(dir.get(), BaseName(step.target), &old)) continue;
      step.kept = EntryId{old.st_dev, old.st_ino};
      file.Append(KeptLine(i, *step.kept));
    }
    // Every staged entry is on disk before the journal says it may be used.
    for (const CommitLayer& layer : layers) {
      HeldDirectory fd = reach.Directory(layer.target);
      if (::syncfs(fd.get()) != 0) Fail("flush the file system of", layer.target);
    }
    file.Probe("flushed");
    file.Mark(kReadyMark);
    ready = true;
    file.Probe("ready");
    reach.NewPass();
    for (const JournalStep& step : journal.steps) {
      Apply(reach, step);
      ++taken;
      file.Probe("applied");
    }
    file.Mark(kDoneMark);
    done = true;
    file.Probe("done");
    reach.NewPass();
    Clean(reach, journal);
    file.Probe("cleaned");
    file.Remove();
    // Removing what the commit kept changed the directories' times: they
    // get the times the commands left them with (a step of no consequence:
    // a directory that cannot be reached keeps the time it has).
    for (const auto& [directory, time] : times) {
      try {
        HeldDirectory dir = reach.Directory(directory);
        const struct timespec set[2] = {{0, UTIME_OMIT}, time};
        ::futimens(dir.get(), set);
      } catch (const Failure&) {
      }
    }
  } catch (const Failure& failure) {
    if (done) {
      // Every change is in place: nothing is undone. The journal stays, and
      // the next start removes what is left.
      result.cleanUpError = failure.reason;
      return result;
    }
    result.ok = false;
    result.error = failure.reason;
    try {
      if (ready) {
        // Undone in reverse, the step that failed included (it may have
        // been taken in part), journaled first: a recovery finishes the
        // undo and never takes these steps forward again.
        try {
          file.Mark(UndoingMark(taken).c_str());
        } catch (const Failure& mark) {
          // An undo that a kill could leave half done without a trace would
          // be rolled forward over: the journal stays as it is, and the next
          // start finishes the commit.
          result.undone = false;
          result.error += "; " + mark.reason + ": the journal stays, the next start completes the commit";
          return result;
        }
        file.Probe("undoing");
        UndoSteps(reach, journal, taken, file);
      } else {
        Clean(reach, journal);
        file.Remove();
      }
    } catch (const Failure& undo) {
      result.undone = false;
      result.error += "; undoing it failed too: " + undo.reason + " (the journal stays; the next start finishes the undo)";
    }
  }
  return result;
}

RecoveryResult RecoverJournal(const std::string& journalDirectory, const CommitProbe& probe) {
  RecoveryResult result;
  if (std::optional<std::string> problem = UntrustedJournal(journalDirectory)) {
    result.outcome = RecoveryOutcome::Refused;
    result.error = *problem;
    return result;
  }
  const std::string path = journalDirectory + "/" + kJournalName;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return result;
    result.outcome = RecoveryOutcome::Failed;
    result.error = "cannot read " + path + ": " + std::strerror(errno);
    return result;
  }
  std::string text;
  char buffer[65536];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  std::optional<Journal> journal = ParseJournal(text);
  if (!journal) {
    result.outcome = RecoveryOutcome::Failed;
    result.error = path + " is no journal this installer can read";
    return result;
  }
  result.what = journal->what;
  Reach reach(journal->roots);
  JournalFile file(journalDirectory, probe);
  try {
    switch (journal->state) {
      case JournalState::Staging:
        Clean(reach, *journal);
        file.Remove();
        result.outcome = RecoveryOutcome::RolledBack;
        break;
      case JournalState::Undoing:
        file.OpenForMarks();
        UndoSteps(reach, *journal, journal->undoCount, file);
        result.outcome = RecoveryOutcome::Undone;
        break;
      case JournalState::Ready:
      case JournalState::Done:
        file.OpenForMarks();
        result.error = RollForward(reach, *journal, file);
        result.outcome = RecoveryOutcome::RolledForward;
        break;
    }
  } catch (const Failure& failure) {
    result.outcome = RecoveryOutcome::Failed;
    result.error = failure.reason;
  }
  return result;
}
