/*
 * Compares the upper and lower directories of overlay mounts and turns what a run left behind into
 * a sorted list of changes, then renders that list as text or as report entries. CollectChanges
 * drives one Walker over the layers; the walker reads the facts of an entry on both sides,
 * describes the differences and appends to the change and error lists its caller owns. Entries are
 * reached through directory descriptors rather than mount paths, so the walk depends on /proc
 * being mounted for the extended attributes. The text helpers serve both the difference strings
 * made during the walk and the lines made later by FormatChange.
 */
#include "view/ChangeList.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "view/TextDiff.h"

namespace {

// Text files up to this size get a diff.
constexpr off_t kDiffMaxBytes = 64 * 1024;

// Sole owner of a file descriptor, closed on destruction; -1 stands for none. It can be moved but
// not copied, so helpers can return it by value and no descriptor is closed twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  // The source is set to -1, or its destructor would close the descriptor the new object now
  // holds.
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Fills the digits from the right into a string of zeros, so short values keep their leading
// zeros: 0755 with 4 digits gives "0755", 10 with 3 digits gives "012". Digits beyond the given
// width are dropped, so the callers mask modes to 07777 first.
std::string Octal(unsigned value, int digits) {
  std::string text(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0 && value != 0; --i, value /= 8) {
    text[static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 8);
  }
  return text;
}

// Looks an id up once and remembers the answer, as the same few owners recur over a whole tree. An
// id without an account is remembered too, as its number. The name is copied into a string because
// getpwuid reuses its result on the next call. The static map has no lock, so this is for one
// thread at a time.
std::string UserName(uid_t uid) {
  static std::map<uid_t, std::string> names;
  auto it = names.find(uid);
  if (it != names.end()) return it->second;
  const passwd* entry = ::getpwuid(uid);
  return names[uid] = entry ? entry->pw_name : std::to_string(uid);
}

// Works as UserName does, with its own map, since the same number can be a user and an unrelated
// group.
std::string GroupName(gid_t gid) {
  static std::map<gid_t, std::string> names;
  auto it = names.find(gid);
  if (it != names.end()) return it->second;
  const group* entry = ::getgrgid(gid);
  return names[gid] = entry ? entry->gr_name : std::to_string(gid);
}

std::string Owner(const EntryFacts& facts) { return UserName(facts.uid) + ":" + GroupName(facts.gid); }


// Major and minor number in decimal, as in "8,1".
std::string DeviceNumbers(dev_t device) {
  return std::to_string(major(device)) + "," + std::to_string(minor(device));
}

// An overlay records a deletion in the upper directory as a character device numbered 0,0.
bool IsWhiteout(const struct stat& info) { return S_ISCHR(info.st_mode) && info.st_rdev == 0; }

// The root already ends in a slash; without the special case its entries would become "//etc" and
// sort and print wrongly.
std::string Join(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

// lgetxattr and llistxattr take a path, not a directory descriptor. Going through /proc/self/fd
// reaches the entry in the very directory that is open, whatever is mounted over its usual path.
std::string FdPath(int dirFd, const std::string& name) {
  return "/proc/self/fd/" + std::to_string(dirFd) + (name.empty() ? "" : "/" + name);
}

// The inode flags a change list shows: those a program can set (chattr),
// not those the file system keeps for itself (extents, inline data, ...),
// which differ between the view's memory and the disk below it.
constexpr unsigned kShownFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_IMMUTABLE_FL |
                                 FS_APPEND_FL | FS_NODUMP_FL | FS_NOATIME_FL | FS_JOURNAL_DATA_FL | FS_NOTAIL_FL |
                                 FS_DIRSYNC_FL | FS_TOPDIR_FL | FS_NOCOW_FL | FS_PROJINHERIT_FL | FS_NOCOMP_FL |
                                 FS_DAX_FL;

// lsattr's letters in lsattr's order.
struct FlagLetter {
  unsigned flag;
  char letter;
};
// The order here is the order of the letters in the output. The table knows more flags than
// kShownFlags lets through, so letters such as 'e' or 'N' do not come up for flags gathered by
// Facts.
constexpr FlagLetter kFlagLetters[] = {
    {FS_SECRM_FL, 's'},   {FS_UNRM_FL, 'u'},        {FS_SYNC_FL, 'S'},        {FS_DIRSYNC_FL, 'D'},
    {FS_IMMUTABLE_FL, 'i'}, {FS_APPEND_FL, 'a'},    {FS_NODUMP_FL, 'd'},      {FS_NOATIME_FL, 'A'},
    {FS_COMPR_FL, 'c'},   {FS_ENCRYPT_FL, 'E'},     {FS_JOURNAL_DATA_FL, 'j'}, {FS_INDEX_FL, 'I'},
    {FS_NOTAIL_FL, 't'},  {FS_TOPDIR_FL, 'T'},      {FS_EXTENT_FL, 'e'},      {FS_NOCOW_FL, 'C'},
    {FS_DAX_FL, 'x'},     {FS_CASEFOLD_FL, 'F'},    {FS_INLINE_DATA_FL, 'N'}, {FS_PROJINHERIT_FL, 'P'},
    {FS_VERITY_FL, 'V'},  {FS_NOCOMP_FL, 'm'},
};

std::string Bytes(std::size_t size) { return std::to_string(size) + (size == 1 ? " byte" : " bytes"); }

// These three give the decoders one signature, so that kShownAttributes can hold them as function
// pointers. The access ACL leaves out what the mode already shows; a default ACL has no mode bits
// standing for it, so its entries are shown in full.
std::string CapabilityValue(const std::string& value) { return CapabilityText(value); }
std::string AccessAclValue(const std::string& value) { return AclText(value, true); }
std::string DefaultAclValue(const std::string& value) { return AclText(value, false); }

// The attributes shown as what they mean, not by name and size.
struct ShownAttribute {
  const char* key;
  const char* label;
  // Decodes the raw attribute value; an empty result means it could not be decoded and is printed
  // as "unreadable".
  std::string (*shown)(const std::string&);
};
// An attribute added here is picked up by the difference texts and by FormatChange, and drops out
// of the generic "attribute ..." texts through IsShownAttribute.
const ShownAttribute kShownAttributes[] = {
    {"security.capability", "capabilities", CapabilityValue},
    {"system.posix_acl_access", "ACL", AccessAclValue},
    {"system.posix_acl_default", "default ACL", DefaultAclValue},
};

bool IsShownAttribute(const std::string& key) {
  for (const ShownAttribute& shown : kShownAttributes) {
    if (key == shown.key) return true;
  }
  return false;
}

// A kernel setting's value on one line: without its final line break,
// tabs and other controls escaped.
std::string SettingValue(const std::string& text) {
  // For example "32768\t60999\n" becomes "32768\01160999": the line break goes, the tab turns into
  // its octal escape. A value of nothing but line breaks gives "(empty)", so that an arrow between
  // two values never has a blank side.
  std::string value = text;
  while (!value.empty() && value.back() == '\n') value.pop_back();
  return value.empty() ? "(empty)" : PrintablePath(value);
}

// The walk over one layer.
class Walker {
 public:
  // The walker keeps references to both lists, which must outlive it; results are appended, so one
  // walker can go over several layers.
  Walker(bool withDiffs, std::vector<Change>& changes, std::vector<std::string>& errors)
      : with_diffs_(withDiffs), changes_(changes), errors_(errors) {}

  // The layer walked next is the view's copy of /proc/sys.
  void SetSettings(bool settings) { settings_ = settings; }

  // Compares the upper directory `upperDir` with `lowerDir` (-1: nothing
  // below); `hidden`: the lower entries that the upper directory lacks are
  // gone (an opaque directory, or one inside an opaque directory).
  void WalkDirectory(int upperDir, int lowerDir, const std::string& path, bool hidden) {
    // The upper directory holds just what was created, copied up or deleted. A lower name missing
    // from it is therefore untouched and not reported, unless `hidden` says the lower directory no
    // longer shows through.
    std::vector<std::string> names = Names(upperDir, path);
    std::set<std::string> present(names.begin(), names.end());
    for (const std::string& name : names) WalkEntry(upperDir, lowerDir, name, Join(path, name), hidden);
    // Names present on both sides were already compared by WalkEntry; listing them here as well
    // would report a replaced entry as removed too.
    if (hidden && lowerDir >= 0) {
      for (const std::string& name : Names(lowerDir, path)) {
        if (!present.count(name)) ListRemoved(lowerDir, name, Join(path, name));
      }
    }
  }

 private:
  std::vector<std::string> Names(int dirFd, const std::string& path) {
    std::vector<std::string> names;
    // Opening "." anew gives a descriptor with a read position of its own. fdopendir takes it over
    // and closedir closes it, while the caller's dirFd stays open and can be listed again.
    int copy = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (dir == nullptr) {
      if (copy >= 0) ::close(copy);
      errors_.push_back("cannot read the directory " + PrintablePath(path) + ": " + std::strerror(errno));
      return names;
    }
    // The names are gathered completely before the caller goes deeper, so no directory stream
    // stays open during the recursion.
    while (const dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
  }

  // Fills in all that is compared or printed about an entry, without following a symbolic link.
  // False means there is no such entry or no directory to look in (dirFd -1), which is how
  // WalkEntry learns that nothing was there before. Attributes or flags that cannot be read stay
  // empty and do not make it fail.
  bool Facts(int dirFd, const std::string& name, EntryFacts& facts, struct stat& info) {
    if (dirFd < 0 || ::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    facts.mode = info.st_mode;
    facts.uid = info.st_uid;
    facts.gid = info.st_gid;
    facts.size = info.st_size;
    // st_rdev has a meaning for device nodes alone; 0 for the rest keeps stray values out of the
    // facts.
    facts.device = (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) ? info.st_rdev : 0;
    facts.linkTarget.clear();
    facts.attributes.clear();
    facts.flags = 0;
    if (S_ISLNK(info.st_mode)) {
      // Some file systems, /proc among them, give 0 as the size of a link, so the buffer has room
      // to spare. readlinkat adds no terminating zero; the returned length ends the target.
      std::vector<char> buffer(static_cast<std::size_t>(info.st_size) + 256);
      ssize_t got = ::readlinkat(dirFd, name.c_str(), buffer.data(), buffer.size());
      if (got > 0) facts.linkTarget.assign(buffer.data(), static_cast<std::size_t>(got));
    } else {
      facts.attributes = Attributes(dirFd, name);
    }
    if (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) {
      // The flags need an open file, so this is limited to regular files and directories: opening
      // a device or a fifo could have effects or wait. A file system without such flags fails the
      // ioctl and the flags stay 0.
      Fd file(::openat(dirFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
      int flags = 0;
      if (file.get() >= 0 && ::ioctl(file.get(), FS_IOC_GETFLAGS, &flags) == 0) {
        facts.flags = static_cast<unsigned>(flags) & kShownFlags;
      }
    }
    // An overlay keeps the immutable and append-only flags set through it in
    // an attribute of its own ("ia"), not in the upper file's inode.
    char kept[16] = {};
    // Without the attribute the call returns -1 and the loop below does not run. Otherwise its
    // letters are added to the flags found above, so a file made immutable in the view shows the
    // flag although its upper inode lacks it.
    ssize_t got = ::lgetxattr(FdPath(dirFd, name).c_str(), "trusted.overlay.protattr", kept, sizeof kept);
    for (ssize_t i = 0; i < got; ++i) {
      if (kept[i] == 'i') facts.flags |= FS_IMMUTABLE_FL;
      if (kept[i] == 'a') facts.flags |= FS_APPEND_FL;
    }
    return true;
  }

  // An empty Fd passes on as -1, which Facts and WalkDirectory take as "nothing below". O_NOFOLLOW
  // keeps a symbolic link to a directory from being walked as one.
  Fd OpenDirectory(int dirFd, const std::string& name) {
    if (dirFd < 0) return Fd();
    return Fd(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }

  // Sorts one upper entry into removed, added or changed, then goes into it if it is a directory.
  // The steps depend on their order: the lower facts must be known before a whiteout can be
  // judged, and the whiteout must be ruled out before anything counts as added.
  void WalkEntry(int upperDir, int lowerDir, const std::string& name, const std::string& path,
                 bool hidden) {
    EntryFacts upper, lower;
    struct stat upperInfo {}, lowerInfo {};
    if (!Facts(upperDir, name, upper, upperInfo)) {
      errors_.push_back("cannot read " + PrintablePath(path) + ": " + std::strerror(errno));
      return;
    }
    bool before = Facts(lowerDir, name, lower, lowerInfo);
    // Left to the code below, a deletion would be listed as a character device. A whiteout with
    // nothing under it hid no lower entry, so there is nothing to report.
    if (IsWhiteout(upperInfo)) {
      if (before) ListRemoved(lowerDir, name, path);
      return;
    }
    if (!before) {
      changes_.push_back({path, ChangeKind::Added, upper, {}, {}});
    } else {
      // An empty result is common: a directory is copied up as soon as something inside it
      // changes, and a file can be copied up and end as it began. Times are not compared, so
      // neither is listed.
      std::vector<std::string> differences = Differences(upperDir, lowerDir, name, upper, lower);
      if (!differences.empty()) {
        Change change{path, ChangeKind::Changed, upper, differences, {}};
        // The diff hangs on the exact word "content" that Differences puts in. A kernel setting
        // that got a "value ..." text has both values there already and no diff.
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
      // With no lower directory, because the entry is new or replaced something of another kind,
      // the child is -1 and what the new directory holds is listed as added.
      Fd lowerChild = before && S_ISDIR(lower.mode) ? OpenDirectory(lowerDir, name) : Fd();
      // `hidden` is handed down: below an opaque directory no lower entry shows through, though
      // the directories further down need not carry the mark themselves.
      WalkDirectory(upperChild.get(), lowerChild.get(), path, hidden || IsOpaque(upperDir, name));
    }
  }

  // The entry and, for a directory, everything below it, as removals.
  void ListRemoved(int lowerDir, const std::string& name, const std::string& path) {
    // The facts come from the lower side, the last place where the entry can still be seen. A
    // whiteout covers a whole tree with a single mark, so the tree is walked here to name what
    // went with it.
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

  // An overlay marks a directory this way when it was made anew in place of a lower one, so that
  // the old contents do not merge into it. The value is "y"; a missing attribute returns -1 and
  // counts as not opaque.
  static bool IsOpaque(int dirFd, const std::string& name) {
    char value[4] = {};
    ssize_t got = ::lgetxattr(FdPath(dirFd, name).c_str(), "trusted.overlay.opaque", value, sizeof value);
    return got > 0 && value[0] == 'y';
  }

  // The extended attributes a program can see: the overlay's own are left out.
  static std::map<std::string, std::string> Attributes(int dirFd, const std::string& name) {
    std::map<std::string, std::string> attributes;
    std::string path = FdPath(dirFd, name);
    // The first call asks for the size of the name list, the second fetches it. Zero (no
    // attributes) and -1 (not supported or not readable) both give an empty map.
    ssize_t size = ::llistxattr(path.c_str(), nullptr, 0);
    if (size <= 0) return attributes;
    std::vector<char> list(static_cast<std::size_t>(size));
    size = ::llistxattr(path.c_str(), list.data(), list.size());
    // The names lie one after another, each ended by a zero byte. With "user.a" and "user.bc",
    // `at` goes from 0 to 7 to 15, the end of the list.
    for (ssize_t at = 0; at < size;) {
      std::string key = list.data() + at;
      at += static_cast<ssize_t>(key.size()) + 1;
      if (key.rfind("trusted.overlay.", 0) == 0) continue;
      ssize_t length = ::lgetxattr(path.c_str(), key.c_str(), nullptr, 0);
      // An attribute may exist with an empty value; it is still entered in the map, so that adding
      // or removing it counts as a difference.
      std::string value(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
      if (length > 0) ::lgetxattr(path.c_str(), key.c_str(), value.data(), value.size());
      attributes[key] = value;
    }
    return attributes;
  }

  // Called once the sizes are known to be equal, but it still reads to the end of both files
  // instead of relying on the size. A file that cannot be opened or read counts as different, so a
  // doubtful case is listed rather than passed over.
  static bool SameContent(int upperDir, int lowerDir, const std::string& name) {
    Fd a(::openat(upperDir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    Fd b(::openat(lowerDir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (a.get() < 0 || b.get() < 0) return false;
    std::vector<char> bufferA(65536), bufferB(65536);
    for (;;) {
      ssize_t gotA = ::read(a.get(), bufferA.data(), bufferA.size());
      if (gotA < 0) return false;
      std::size_t have = 0;
      // A read may return less than asked. The second file is read until it has given as many
      // bytes as the first, so both buffers cover the same stretch before they are compared.
      while (have < static_cast<std::size_t>(gotA)) {
        ssize_t gotB = ::read(b.get(), bufferB.data() + have, static_cast<std::size_t>(gotA) - have);
        if (gotB <= 0) return false;
        have += static_cast<std::size_t>(gotB);
      }
      if (std::memcmp(bufferA.data(), bufferB.data(), have) != 0) return false;
      // The first file is at its end; the two are the same only if the second has no further byte.
      if (gotA == 0) {
        char extra;
        return ::read(b.get(), &extra, 1) == 0;
      }
    }
  }

  // Describes attributes and inode flags from before to after. Those in kShownAttributes appear
  // with their decoded values; the others with their sizes, as their values may be binary.
  static void AttributeDifferences(const EntryFacts& lower, const EntryFacts& upper,
                                   std::vector<std::string>& differences) {
    // Keeps an attribute that is absent ("none") apart from one that is there but cannot be
    // decoded ("unreadable").
    auto text = [](const EntryFacts& facts, const char* key, std::string (*shown)(const std::string&)) {
      auto it = facts.attributes.find(key);
      if (it == facts.attributes.end()) return std::string("none");
      std::string value = shown(it->second);
      return value.empty() ? std::string("unreadable") : value;
    };
    for (const auto& [key, label, shown] : kShownAttributes) {
      auto before = lower.attributes.find(key), after = upper.attributes.find(key);
      bool had = before != lower.attributes.end(), has = after != upper.attributes.end();
      // The raw bytes decide, not the decoded text, so two different values that cannot be decoded
      // still count as a change, shown as "unreadable -> unreadable".
      if ((!had && !has) || (had && has && before->second == after->second)) continue;
      differences.push_back(std::string(label) + " " + text(lower, key, shown) + " -> " + text(upper, key, shown));
    }
    for (const auto& [key, value] : upper.attributes) {
      if (IsShownAttribute(key)) continue;
      auto before = lower.attributes.find(key);
      if (before == lower.attributes.end()) {
        differences.push_back("attribute " + PrintablePath(key) + " added (" + Bytes(value.size()) + ")");
      } else if (before->second != value) {
        differences.push_back("attribute " + PrintablePath(key) + " changed (" + Bytes(before->second.size()) +
                              " -> " + Bytes(value.size()) + ")");
      }
    }
    for (const auto& [key, value] : lower.attributes) {
      if (!IsShownAttribute(key) && !upper.attributes.count(key)) {
        differences.push_back("attribute " + PrintablePath(key) + " removed");
      }
    }
    // Gives, for example, "flags none -> i" for a file made immutable.
    if (lower.flags != upper.flags) {
      std::string before = FlagLetters(lower.flags), after = FlagLetters(upper.flags);
      differences.push_back("flags " + (before.empty() ? std::string("none") : before) + " -> " +
                            (after.empty() ? std::string("none") : after));
    }
  }

  // Returns one text per property that differs, and nothing when the two sides agree. Mind the
  // argument order: upper comes before lower here, while AttributeDifferences takes lower first.
  std::vector<std::string> Differences(int upperDir, int lowerDir, const std::string& name,
                                       const EntryFacts& upper, const EntryFacts& lower) {
    std::vector<std::string> differences;
    // A file that became a link has no mode, size or content worth comparing with the old one, so
    // the kind stands alone.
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
    // Unequal sizes settle the matter without reading; only files of equal size are compared byte
    // by byte.
    if (S_ISREG(upper.mode) && (upper.size != lower.size || !SameContent(upperDir, lowerDir, name))) {
      // Both values must be readable as small text. If either is not, the change is still
      // reported, as "content".
      std::string before, after;
      // A kernel setting (the view's copy of /proc/sys) shows its values.
      if (settings_ && ReadSmallText(lowerDir, name, lower.size, before) &&
          ReadSmallText(upperDir, name, upper.size, after)) {
        differences.push_back("value " + SettingValue(before) + " -> " + SettingValue(after));
      } else {
        differences.push_back("content");
      }
    }
    AttributeDifferences(lower, upper, differences);
    return differences;
  }

  // Reads a file whole if it is at most kDiffMaxBytes long and holds no zero byte, which is taken
  // as the sign of binary data. On false `text` may hold leftovers and must not be used.
  static bool ReadSmallText(int dirFd, const std::string& name, off_t size, std::string& text) {
    if (size > kDiffMaxBytes) return false;
    Fd file(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) return false;
    // One byte more than the expected size shows whether the file has grown: at size 10 the buffer
    // holds 11, and filling it means there was more than expected. It also leaves room to read
    // when the size is given as 0.
    text.assign(static_cast<std::size_t>(size) + 1, '\0');
    std::size_t have = 0;
    for (ssize_t got; (got = ::read(file.get(), text.data() + have, text.size() - have)) > 0;) {
      have += static_cast<std::size_t>(got);
      if (have == text.size()) return false;  // grew while read
    }
    text.resize(have);
    return text.find('\0') == std::string::npos;
  }

  // An empty diff means that one side was too large, binary or unreadable; the change itself stays
  // listed with "content". The path is escaped in the headings so that a line break in a name
  // cannot split them.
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
  // Belongs to the layer being walked and must be set again before the next one.
  bool settings_ = false;
  std::vector<Change>& changes_;
  std::vector<std::string>& errors_;
};

}  // namespace

// The descriptors in `layers` are used but not closed here. Trouble with single entries goes to
// `errors` and the walk carries on, so the result can be incomplete when `errors` is not empty.
std::vector<Change> CollectChanges(const std::vector<OverlayLayers>& layers, bool withDiffs,
                                   std::vector<std::string>& errors) {
  std::vector<Change> changes;
  Walker walker(withDiffs, changes, errors);
  for (const OverlayLayers& layer : layers) {
    // The overlay's root took the mode and owner of the mount's root when it
    // was made; a difference now is the run's.
    struct stat upper {}, lower {};
    // The walk compares the entries inside a directory, never the directory it starts from, so the
    // mount's root is checked here on its own.
    if (::fstat(layer.upperFd, &upper) == 0 && ::fstat(layer.lowerFd, &lower) == 0 &&
        ((upper.st_mode & 07777) != (lower.st_mode & 07777) || upper.st_uid != lower.st_uid ||
         upper.st_gid != lower.st_gid)) {
      // The values follow the field order of EntryFacts. Size, device, link target, attributes and
      // flags are left empty, so the root's line shows just its kind, mode and owner.
      EntryFacts before{lower.st_mode, lower.st_uid, lower.st_gid, 0, 0, {}, {}, 0};
      EntryFacts after{upper.st_mode, upper.st_uid, upper.st_gid, 0, 0, {}, {}, 0};
      std::vector<std::string> differences;
      if ((upper.st_mode & 07777) != (lower.st_mode & 07777)) {
        differences.push_back("mode " + Octal(lower.st_mode & 07777, 4) + " -> " + Octal(upper.st_mode & 07777, 4));
      }
      if (upper.st_uid != lower.st_uid || upper.st_gid != lower.st_gid) {
        differences.push_back("owner " + Owner(before) + " -> " + Owner(after));
      }
      changes.push_back({layer.mountPoint, ChangeKind::Changed, after, differences, {}});
    }
    // The walker is shared by the layers; without this call before each walk the setting of the
    // previous layer would carry over.
    walker.SetSettings(layer.mountPoint == "/proc/sys");
    walker.WalkDirectory(layer.upperFd, layer.lowerFd, layer.mountPoint, false);
  }
  // Merges the layers into one list by comparing bytes. A directory comes before its contents,
  // though not always directly: "/etc-old" sorts between "/etc" and "/etc/hosts", as '-' is lower
  // than '/'.
  std::sort(changes.begin(), changes.end(),
            [](const Change& a, const Change& b) { return a.path < b.path; });
  return changes;
}

// Makes a name fit for one terminal line: valid UTF-8 passes through, while control characters,
// backslashes and stray bytes become three-digit octal escapes. A line break gives "\012" and the
// byte 0xff gives "\377". As the backslash itself becomes "\134", an escape cannot be confused
// with a name that contains one.
std::string PrintablePath(const std::string& path) {
  std::string text;
  const std::size_t size = path.size();
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(path[at]); };
  // Checks the bounds as well, so once it has held for a position, byte() may be used there.
  auto continuation = [&](std::size_t at) { return at < size && (byte(at) & 0xc0) == 0x80; };
  for (std::size_t at = 0; at < size;) {
    const unsigned char c = byte(at);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7f || c == '\\') {
        text += "\\" + Octal(c, 3);
      } else {
        text += static_cast<char>(c);
      }
      ++at;
      continue;
    }
    // The length of a valid UTF-8 sequence starting here (no overlong
    // forms, no surrogates, nothing above U+10FFFF), or 0.
    std::size_t length = 0;
    // Two-byte sequences start at 0xc2, since 0xc0 and 0xc1 could only spell characters below 0x80
    // in an overlong form.
    if (c >= 0xc2 && c <= 0xdf && continuation(at + 1)) {
      length = 2;
    } else if (c >= 0xe0 && c <= 0xef && continuation(at + 1) && continuation(at + 2)) {
      const unsigned char next = byte(at + 1);
      // After 0xe0 a second byte below 0xa0 would encode something under U+0800, which fits in two
      // bytes; after 0xed one from 0xa0 up would be a surrogate, U+D800 to U+DFFF.
      if (!(c == 0xe0 && next < 0xa0) && !(c == 0xed && next >= 0xa0)) length = 3;
    } else if (c >= 0xf0 && c <= 0xf4 && continuation(at + 1) && continuation(at + 2) && continuation(at + 3)) {
      const unsigned char next = byte(at + 1);
      // The same for four bytes: 0xf0 needs at least 0x90 next to reach U+10000, and 0xf4 must
      // stay below 0x90 to end at U+10FFFF.
      if (!(c == 0xf0 && next < 0x90) && !(c == 0xf4 && next >= 0x90)) length = 4;
    }
    // U+0080 to U+009F are the C1 controls (0xc2 0x80 to 0xc2 0x9f).
    const bool control = length == 2 && c == 0xc2 && byte(at + 1) <= 0x9f;
    if (length == 0 || control) {
      // A C1 control is escaped as its two bytes together. An invalid byte is escaped alone and
      // the scan resumes right after it, so 0xe2 followed by 'A' gives "\342A" and the letter is
      // not lost.
      const std::size_t escaped = control ? 2 : 1;
      for (std::size_t i = 0; i < escaped; ++i) text += "\\" + Octal(byte(at + i), 3);
      at += escaped;
    } else {
      text.append(path, at, length);
      at += length;
    }
  }
  return text;
}

namespace {

// The names of the capabilities, by number, as the kernel's headers and
// getcap spell them.
const char* const kCapabilityNames[] = {
    "cap_chown",          "cap_dac_override",   "cap_dac_read_search", "cap_fowner",       "cap_fsetid",
    "cap_kill",           "cap_setgid",         "cap_setuid",          "cap_setpcap",      "cap_linux_immutable",
    "cap_net_bind_service", "cap_net_broadcast", "cap_net_admin",      "cap_net_raw",      "cap_ipc_lock",
    "cap_ipc_owner",      "cap_sys_module",     "cap_sys_rawio",       "cap_sys_chroot",   "cap_sys_ptrace",
    "cap_sys_pacct",      "cap_sys_admin",      "cap_sys_boot",        "cap_sys_nice",     "cap_sys_resource",
    "cap_sys_time",       "cap_sys_tty_config", "cap_mknod",           "cap_lease",        "cap_audit_write",
    "cap_audit_control",  "cap_setfcap",        "cap_mac_override",    "cap_mac_admin",    "cap_syslog",
    "cap_wake_alarm",     "cap_block_suspend",  "cap_audit_read",      "cap_perfmon",      "cap_bpf",
    "cap_checkpoint_restore",
};

// The caller must make sure that four bytes follow `at`. The cast to unsigned char keeps bytes
// from 0x80 up from being sign-extended over the others. The bytes 01 00 00 02 give 0x02000001.
std::uint32_t Little32(const std::string& value, std::size_t at) {
  std::uint32_t number = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    number |= static_cast<std::uint32_t>(static_cast<unsigned char>(value[at + i])) << (8 * i);
  }
  return number;
}

}  // namespace

// Decodes a security.capability value; an empty result means the layout is not known. Version 2
// with the effective bit and permitted bits 0x400 sets capability 10 to permitted and effective,
// while the other 40 known ones have none. The base is then 0 and the text
// "cap_net_bind_service=ep".
std::string CapabilityText(const std::string& value) {
  // struct vfs_cap_data: magic and flags, then per 32 capabilities the
  // permitted and the inheritable bits; version 3 adds the owner of the
  // user namespace that set it.
  if (value.size() < 4) return {};
  const std::uint32_t magic = Little32(value, 0);
  const std::uint32_t revision = magic & 0xff000000u;
  std::size_t words = 0;
  // The size must fit the version exactly: 4 bytes of magic plus 8 per word make 12 or 20, and
  // version 3 has 4 more for the root id. This check is what keeps the Little32 calls below within
  // the value.
  if (revision == 0x01000000u && value.size() == 12) words = 1;
  if (revision == 0x02000000u && value.size() == 20) words = 2;
  if (revision == 0x03000000u && value.size() == 24) words = 2;
  if (words == 0) return {};
  const bool effective = (magic & 0x000001u) != 0;
  // Each capability's sets as getcap numbers them: effective 1, permitted
  // 2, inheritable 4.
  std::vector<unsigned> sets(std::max<std::size_t>(std::size(kCapabilityNames), 32 * words), 0);
  // The words are laid out in pairs: permitted and inheritable at 4 and 8 for capabilities 0 to
  // 31, at 12 and 16 for 32 to 63.
  for (std::size_t word = 0; word < words; ++word) {
    const std::uint32_t permitted = Little32(value, 4 + 8 * word);
    const std::uint32_t inheritable = Little32(value, 8 + 8 * word);
    for (unsigned bit = 0; bit < 32; ++bit) {
      const bool p = (permitted >> bit) & 1u, i = (inheritable >> bit) & 1u;
      // The file has a single effective bit for all its capabilities, so it is applied to those
      // that are permitted or inheritable and to no others.
      sets[32 * word + bit] = (p ? 2u : 0u) | (i ? 4u : 0u) | (effective && (p || i) ? 1u : 0u);
    }
  }
  auto letters = [](unsigned set) {
    return std::string(set & 1u ? "e" : "") + (set & 4u ? "i" : "") + (set & 2u ? "p" : "");
  };
  // As getcap writes it: the combination most capabilities share is the
  // base ("=ep"; nothing when that is none), then each other combination,
  // highest first, with the names that have it and what they add to or
  // take from the base; with no base the first one is given with "=".
  unsigned count[8] = {};
  // Counts the capabilities with a known name alone; the unnamed numbers up to 63, mostly unset,
  // would otherwise push the base towards none.
  for (std::size_t number = 0; number < std::size(kCapabilityNames); ++number) ++count[sets[number]];
  unsigned base = 7;
  // Goes from 6 down to 0 with 7 as the starting choice. Because of ">=" a tie goes to the lower
  // number, that is, to the later one tried.
  for (unsigned set = 7; set-- > 0;) {
    if (count[set] >= count[base]) base = set;
  }
  std::string text = base == 0 ? "" : "=" + letters(base);
  for (unsigned set = 8; set-- > 0;) {
    if (set == base) continue;
    std::string names;
    for (std::size_t number = 0; number < sets.size(); ++number) {
      // Numbers beyond the known names count only where they are set.
      if (sets[number] != set || (number >= std::size(kCapabilityNames) && set == 0)) continue;
      names += (names.empty() ? "" : ",") +
               (number < std::size(kCapabilityNames) ? std::string(kCapabilityNames[number]) : std::to_string(number));
    }
    if (names.empty()) continue;
    text += (text.empty() ? "" : " ") + names;
    // With base 0 the first group is written with "=" and later ones with "+", as in "cap_chown=ep
    // cap_kill+p". With another base the groups show just how they depart from it: under "=ep" a
    // capability without any set reads "cap_chown-ep".
    if (set & ~base) text += (base == 0 && text.find('=') == std::string::npos ? "=" : "+") + letters(set & ~base);
    if (~set & base) text += "-" + letters(~set & base);
  }
  // The attribute exists but grants nothing. An empty text would be taken by the callers as
  // unreadable.
  if (text.empty()) text = "=";
  // Version 3 was accepted only at 24 bytes, so the four bytes at 20 are there.
  if (revision == 0x03000000u && Little32(value, 20) != 0) {
    text += " [rootid=" + std::to_string(Little32(value, 20)) + "]";
  }
  return text;
}

// Decodes a POSIX ACL attribute into entries such as "user:1000:rw-,group::r-x,mask::rwx". The
// value must be 4 bytes plus a whole number of 8-byte entries. An empty result means a malformed
// value, or with `namedOnly` that no entry was left to show.
std::string AclText(const std::string& value, bool namedOnly) {
  // struct posix_acl_xattr_header (version 2), then entries of tag,
  // permissions and id.
  if (value.size() < 4 || (value.size() - 4) % 8 != 0 || Little32(value, 0) != 2) return {};
  // Reads a 16-bit little-endian number; used for the tag and, two bytes further on, for the
  // permissions.
  auto tag = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(value[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(value[at + 1])) << 8;
  };
  // Looked for in a pass of its own, since the mask may come after the owning group's entry, whose
  // display depends on it.
  bool hasMask = false;
  for (std::size_t at = 4; at < value.size(); at += 8) hasMask |= tag(at) == 0x10;
  std::string text;
  for (std::size_t at = 4; at < value.size(); at += 8) {
    const unsigned kind = tag(at), permissions = tag(at + 2);
    // Carries a user or group id for the named entries (0x02 and 0x08); the other kinds do not use
    // it.
    const std::uint32_t id = Little32(value, at + 4);
    std::string entry;
    switch (kind) {
      case 0x01: entry = "user:"; break;
      case 0x02: entry = "user:" + UserName(id); break;
      case 0x04: entry = "group:"; break;
      case 0x08: entry = "group:" + GroupName(id); break;
      case 0x10: entry = "mask:"; break;
      case 0x20: entry = "other:"; break;
      // One unknown tag drops the whole text, so that a partly understood ACL is not shown as if
      // it were complete.
      default: return {};
    }
    // Owner and other are the mode's bits; the owning group is too, unless
    // a mask takes its place there.
    if (namedOnly && (kind == 0x01 || kind == 0x20 || (kind == 0x04 && !hasMask))) continue;
    // The colon added here ends the name field: "user:" without a name becomes "user::rwx", and
    // "user:1000" becomes "user:1000:rw-".
    entry += std::string(":") + (permissions & 4 ? "r" : "-") + (permissions & 2 ? "w" : "-") +
             (permissions & 1 ? "x" : "-");
    text += (text.empty() ? "" : ",") + entry;
  }
  return text;
}

// Immutable and append-only together give "ia". Bits without an entry in the table are left out,
// and no flags give an empty string, which AttributeDifferences replaces by "none".
std::string FlagLetters(unsigned flags) {
  std::string letters;
  for (const FlagLetter& flag : kFlagLetters) {
    if (flags & flag.flag) letters += flag.letter;
  }
  return letters;
}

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

// The words are picked by the numeric value of ChangeKind and must stay in its order, here and in
// FormatChange. Unlike FormatChange, this passes the path on unescaped; the kind, mode and owner
// are those of the side that `facts` came from.
std::vector<ChangedEntry> ChangesForReport(const std::vector<Change>& changes) {
  static const char* const kWords[] = {"added", "changed", "removed"};
  std::vector<ChangedEntry> entries;
  entries.reserve(changes.size());
  for (const Change& change : changes) {
    entries.push_back({change.path, kWords[static_cast<int>(change.kind)], KindName(change.facts.mode),
                       static_cast<unsigned>(change.facts.mode & 07777), Owner(change.facts), change.differences});
  }
  return entries;
}

// Builds one line such as "changed /etc/hosts (file, 0644, root:root, 120 bytes): content". The
// brackets describe the entry as it is after the run, or as it was before for a removal; the
// differences follow the colon. The diff is not part of the line.
std::string FormatChange(const Change& change) {
  static const char* const kWords[] = {"added", "changed", "removed"};
  const EntryFacts& facts = change.facts;
  std::string line = std::string(kWords[static_cast<int>(change.kind)]) + " " + PrintablePath(change.path) +
                     " (" + KindName(facts.mode);
  if (S_ISLNK(facts.mode)) line += " -> " + PrintablePath(facts.linkTarget);
  if (S_ISCHR(facts.mode) || S_ISBLK(facts.mode)) line += " " + DeviceNumbers(facts.device);
  // A symbolic link's mode has no effect on Linux, so it is left out here just as Differences does
  // not compare it.
  if (!S_ISLNK(facts.mode)) line += ", " + Octal(facts.mode & 07777, 4);
  line += ", " + Owner(facts);
  if (S_ISREG(facts.mode)) line += ", " + std::to_string(facts.size) + " bytes";
  for (const ShownAttribute& shown : kShownAttributes) {
    auto it = facts.attributes.find(shown.key);
    if (it == facts.attributes.end()) continue;
    // The attribute is known to be present at this point, so an empty text can only mean that it
    // could not be decoded or had nothing to show.
    std::string value = shown.shown(it->second);
    line += std::string(", ") + shown.label + " " + (value.empty() ? "unreadable" : value);
  }
  for (const auto& [key, value] : facts.attributes) {
    if (!IsShownAttribute(key)) line += ", attribute " + PrintablePath(key) + " (" + Bytes(value.size()) + ")";
  }
  if (facts.flags != 0) line += ", flags " + FlagLetters(facts.flags);
  line += ")";
  for (std::size_t i = 0; i < change.differences.size(); ++i) {
    line += (i == 0 ? ": " : ", ") + change.differences[i];
  }
  return line;
}
