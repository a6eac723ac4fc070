#include "transaction/Commit.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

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

// Owner, then mode (a new owner clears set-id bits), then the attributes
// (a new owner clears the capability), then the time.
void SetMeta(const std::string& path, const EntryMeta& meta, bool symlink) {
  if (::lchown(path.c_str(), meta.uid, meta.gid) != 0) Fail("set the owner of", path);
  if (!symlink && ::chmod(path.c_str(), meta.mode) != 0) Fail("set the mode of", path);
  for (const auto& [name, value] : meta.xattrs) {
    if (::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) != 0) {
      Fail("set the attribute " + name + " of", path);
    }
  }
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(meta.mtimeSec), meta.mtimeNsec}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) Fail("set the time of", path);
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

// Copies the data of `from` to a new file `to` and gives it `meta`.
void CopyData(const std::string& from, const std::string& to, const EntryMeta& meta) {
  int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) Fail("read", from);
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    int error = errno;
    ::close(in);
    Fail("create", to, error);
  }
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int error = errno;
      ::close(in);
      ::close(out);
      Fail("read", from, error);
    }
    if (got == 0) break;
    try {
      WriteAll(out, buffer, static_cast<std::size_t>(got), to);
    } catch (...) {
      ::close(in);
      ::close(out);
      throw;
    }
  }
  ::close(in);
  try {
    SetFileMeta(out, to, meta);
  } catch (...) {
    ::close(out);
    throw;
  }
  if (::close(out) != 0) Fail("write", to);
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

// Writes a copy of the upper entry `from` at `to`, a whole tree for a
// directory (removal marks inside it are no entries).
void Stage(const std::string& from, const std::string& to) {
  struct stat info {};
  if (!Lstat(from, info)) Fail("read", from);
  EntryMeta meta = MetaOf(from, info);
  if (S_ISREG(info.st_mode)) {
    CopyData(from, to, meta);
    return;
  } else if (S_ISDIR(info.st_mode)) {
    if (::mkdir(to.c_str(), 0700) != 0) Fail("create the directory", to);
    for (const std::string& name : Names(from)) {
      struct stat child {};
      if (!Lstat(Join(from, name), child)) Fail("read", Join(from, name));
      if (IsWhiteout(child) || S_ISSOCK(child.st_mode)) continue;
      Stage(Join(from, name), Join(to, name));
    }
  } else if (S_ISLNK(info.st_mode)) {
    if (::symlink(LinkTarget(from).c_str(), to.c_str()) != 0) Fail("create the symbolic link", to);
  } else {
    if (::mknod(to.c_str(), (info.st_mode & S_IFMT) | 0600, info.st_rdev) != 0) Fail("create", to);
  }
  SetMeta(to, meta, S_ISLNK(info.st_mode));
}

// Removes a tree without following links or leaving its file system.
void RemoveTree(const std::string& path) {
  if (!Exists(path)) return;
  int status = ::nftw(
      path.c_str(),
      [](const char* entry, const struct stat*, int type, struct FTW*) {
        int done = type == FTW_DP ? ::rmdir(entry) : ::unlink(entry);
        return done == 0 || errno == ENOENT ? 0 : -1;
      },
      32, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
  if (status != 0) Fail("remove", path);
}

void SyncDirectory(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Fail("open the directory", path);
  int synced = ::fsync(fd);
  int error = errno;
  ::close(fd);
  if (synced != 0) Fail("flush the directory", path, error);
}

void Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) Fail("rename " + from + " to", to);
}

// ------------------------------------------------------------ the steps

// Takes a step; taking it again after it was (partly) taken is harmless,
// which is what the recovery relies on.
void Apply(const JournalStep& step) {
  switch (step.kind) {
    case StepKind::Put: {
      struct stat temp {}, target {};
      if (!Lstat(step.temp, temp)) return;  // taken already
      bool hasTarget = Lstat(step.target, target);
      if (hasTarget && !step.aside.empty() && !Exists(step.aside)) {
        // The old entry is kept until the commit is done: a directory is
        // moved aside, a file gets a second name (its own name is replaced
        // in one rename below).
        if (S_ISDIR(target.st_mode)) {
          Rename(step.target, step.aside);
          hasTarget = false;
        } else if (::link(step.target.c_str(), step.aside.c_str()) != 0) {
          Fail("keep the old entry", step.target);
        }
      }
      if (hasTarget && (S_ISDIR(target.st_mode) || S_ISDIR(temp.st_mode))) {
        if (S_ISDIR(target.st_mode) || step.aside.empty()) {
          Fail("replace", step.target, EEXIST);
        }
        if (::unlink(step.target.c_str()) != 0) Fail("remove", step.target);
      }
      Rename(step.temp, step.target);
      return;
    }
    case StepKind::Remove:
      if (Exists(step.target) && !Exists(step.aside)) Rename(step.target, step.aside);
      return;
    case StepKind::Meta:
      SetMeta(step.target, step.meta, false);
      return;
    case StepKind::SyncDir:
      SyncDirectory(step.target);
      return;
  }
}

// Undoes a step taken by this process (a failed commit).
void Undo(const JournalStep& step) {
  switch (step.kind) {
    case StepKind::Put:
      if (Exists(step.temp)) {
        // Not renamed: at most the old entry's second name was made.
        if (!step.aside.empty() && Exists(step.aside)) {
          if (Exists(step.target)) {
            if (::unlink(step.aside.c_str()) != 0) Fail("remove", step.aside);
          } else {
            Rename(step.aside, step.target);
          }
        }
        RemoveTree(step.temp);
      } else if (!step.aside.empty() && Exists(step.aside)) {
        if (::renameat2(AT_FDCWD, step.aside.c_str(), AT_FDCWD, step.target.c_str(), RENAME_EXCHANGE) != 0) {
          Fail("put back", step.target);
        }
        RemoveTree(step.aside);
      } else if (step.aside.empty()) {
        RemoveTree(step.target);
      }
      return;
    case StepKind::Remove:
      if (Exists(step.aside) && !Exists(step.target)) Rename(step.aside, step.target);
      return;
    case StepKind::Meta:
      SetMeta(step.target, step.oldMeta, false);
      return;
    case StepKind::SyncDir:
      return;
  }
}

// Removes what a finished or undone commit leaves: the kept old entries,
// staged entries that were never put.
void Clean(const Journal& journal) {
  for (const JournalStep& step : journal.steps) {
    if (step.kind == StepKind::Put) RemoveTree(step.temp);
    if (!step.aside.empty()) RemoveTree(step.aside);
  }
}

// ------------------------------------------------------------- planning

class Planner {
 public:
  Planner(std::vector<JournalStep>& steps, std::map<std::string, std::string>& sources)
      : steps_(steps), sources_(sources) {}

  void Layer(const CommitLayer& layer) {
    struct stat root {};
    if (!Lstat(layer.target, root) || !S_ISDIR(root.st_mode)) Fail("open the directory", layer.target);
    device_ = root.st_dev;
    excluded_ = layer.excluded;
    Directory(layer.upper, layer.target);
  }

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
    if (exists && old.st_dev != device_) return;  // another mount's entry
    if (IsWhiteout(info)) {
      if (exists) Add({StepKind::Remove, target, {}, FreeName(target), {}, {}});
      return;
    }
    if (S_ISSOCK(info.st_mode)) return;
    if (S_ISDIR(info.st_mode) && exists && S_ISDIR(old.st_mode) && !Opaque(upper)) {
      EntryMeta now = MetaOf(upper, info), before = MetaOf(target, old);
      if (now.mode != before.mode || now.uid != before.uid || now.gid != before.gid ||
          now.xattrs != before.xattrs) {
        metas_.push_back({StepKind::Meta, target, {}, {}, now, before});
      }
      Directory(upper, target);
      return;
    }
    if (exists && !S_ISDIR(info.st_mode) && Same(upper, info, target, old)) return;
    std::string temp = FreeName(target);
    sources_[temp] = upper;
    Add({StepKind::Put, target, temp, exists ? FreeName(target) : std::string(), {}, {}});
  }

  void Add(JournalStep step) {
    touched_.insert(Parent(step.target));
    steps_.push_back(std::move(step));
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
  dev_t device_ = 0;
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

// Takes the steps of a journal that reached the point of no return, marks it
// done, removes what it kept and the journal.
void RollForward(const Journal& journal, JournalFile& file) {
  if (journal.state == JournalState::Ready) {
    for (const JournalStep& step : journal.steps) {
      Apply(step);
      file.Probe("applied");
    }
    file.Mark(kDoneMark);
    file.Probe("done");
  }
  Clean(journal);
  file.Probe("cleaned");
  file.Remove();
}

}  // namespace

CommitResult CommitChanges(const std::vector<CommitLayer>& layers, const std::string& what,
                           const std::string& journalDirectory, const CommitProbe& probe) {
  CommitResult result;
  Journal journal;
  journal.what = what;
  std::map<std::string, std::string> sources;
  try {
    PrepareJournalDirectory(journalDirectory);
    Planner planner(journal.steps, sources);
    for (const CommitLayer& layer : layers) planner.Layer(layer);
    planner.Finish();
  } catch (const Failure& failure) {
    return {false, 0, failure.reason};
  }
  for (const JournalStep& step : journal.steps) {
    if (step.kind != StepKind::SyncDir) ++result.changes;
  }
  if (result.changes == 0) return result;

  JournalFile file(journalDirectory, probe);
  std::size_t taken = 0;
  bool ready = false;
  try {
    file.Create(journal);
    // Each new entry is staged beside its target.
    for (const JournalStep& step : journal.steps) {
      if (step.kind != StepKind::Put) continue;
      Stage(sources.at(step.temp), step.temp);
      file.Probe("staged");
    }
    // Every staged entry is on disk before the journal says it may be used.
    for (const CommitLayer& layer : layers) {
      int fd = ::open(layer.target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) Fail("open the directory", layer.target);
      int synced = ::syncfs(fd);
      int error = errno;
      ::close(fd);
      if (synced != 0) Fail("flush the file system of", layer.target, error);
    }
    file.Probe("flushed");
    file.Mark(kReadyMark);
    ready = true;
    file.Probe("ready");
    for (const JournalStep& step : journal.steps) {
      Apply(step);
      ++taken;
      file.Probe("applied");
    }
    file.Mark(kDoneMark);
    file.Probe("done");
    Clean(journal);
    file.Probe("cleaned");
    file.Remove();
  } catch (const Failure& failure) {
    result.ok = false;
    result.error = failure.reason;
    // Undone in reverse, the step that failed included (it may have been
    // taken in part).
    try {
      if (ready) {
        for (std::size_t i = std::min(taken + 1, journal.steps.size()); i-- > 0;) Undo(journal.steps[i]);
      }
      Clean(journal);
      file.Remove();
    } catch (const Failure& undo) {
      result.error += "; undoing it failed too: " + undo.reason + " (the journal stays for --recover)";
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
  JournalFile file(journalDirectory, probe);
  try {
    if (journal->state == JournalState::Staging) {
      Clean(*journal);
      file.Remove();
      result.outcome = RecoveryOutcome::RolledBack;
    } else {
      file.OpenForMarks();
      RollForward(*journal, file);
      result.outcome = RecoveryOutcome::RolledForward;
    }
  } catch (const Failure& failure) {
    result.outcome = RecoveryOutcome::Failed;
    result.error = failure.reason;
  }
  return result;
}
