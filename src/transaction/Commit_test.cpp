#include "transaction/Commit.h"

#include <dirent.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "transaction/Journal.h"

namespace {

// security.capability granting cap_net_raw, effective (vfs_cap_data, revision 2).
std::string NetRawCapability() {
  const unsigned char bytes[20] = {0x01, 0x00, 0x00, 0x02, 0x00, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

struct Stop {
  std::string point;
};

// A real tree (`target`) and an upper directory laid out by hand as an
// overlay leaves it, both plain directories; the journal in a directory of
// the test's own. Whiteouts and trusted attributes need root.
class CommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "whiteouts, owners and trusted attributes need root";
    char name[] = "/tmp/dravik-commit.XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    root_ = name;
    target_ = root_ + "/target";
    upper_ = root_ + "/upper";
    journal_ = root_ + "/state";
    Reset();
  }
  void TearDown() override {
    if (!root_.empty()) std::system(("rm -rf '" + root_ + "'").c_str());
  }

  void Reset(bool keepJournal = false) {
    std::system(("rm -rf '" + target_ + "' '" + upper_ + "'").c_str());
    if (!keepJournal) std::system(("rm -rf '" + journal_ + "'").c_str());
    ASSERT_EQ(::mkdir(target_.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(upper_.c_str(), 0755), 0);
  }

  static void File(const std::string& path, const std::string& content, mode_t mode = 0644, uid_t uid = 0) {
    std::ofstream(path, std::ios::binary) << content;
    ASSERT_EQ(::chown(path.c_str(), uid, 0), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }
  static void Dir(const std::string& path, mode_t mode = 0755) {
    ASSERT_EQ(::mkdir(path.c_str(), mode), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }
  static void Whiteout(const std::string& path) {
    ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0000, makedev(0, 0)), 0);
  }
  static void Opaque(const std::string& path) {
    ASSERT_EQ(::setxattr(path.c_str(), "trusted.overlay.opaque", "y", 1, 0), 0);
  }

  // The installed product before (in the target) and the changes of an
  // installation of its next version (in the upper directory), covering
  // every kind of entry the commit handles.
  void Product() {
    const std::string t = target_, u = upper_;
    Dir(t + "/bin");
    File(t + "/bin/dravik", "dravik 0.9\n", 0755);
    File(t + "/bin/other", "not the product's\n", 0755);
    File(t + "/bin/unchanged", "same\n", 0755);
    File(t + "/bin/dialer", "dialer 0.9\n", 0755);
    Dir(t + "/etc");
    File(t + "/etc/dravik.conf", "speed=9600\n", 0600);
    File(t + "/etc/obsolete", "old\n");
    Dir(t + "/share");
    Dir(t + "/share/doc");
    File(t + "/share/doc/README", "0.9\n");
    File(t + "/share/doc/OLD", "0.9 only\n");
    Dir(t + "/share/tree");
    File(t + "/share/tree/a", "a\n");
    ASSERT_EQ(::symlink("dravik-0.9", (t + "/bin/current").c_str()), 0);
    File(t + "/bin/was-file", "a file before\n");
    Dir(t + "/bin/was-dir");
    File(t + "/bin/was-dir/inner", "inner\n");
    Dir(t + "/var", 0755);

    Dir(u + "/bin");
    File(u + "/bin/dravik", "dravik 1.0, a longer program\n", 04755);
    ASSERT_EQ(::setxattr((u + "/bin/dravik").c_str(), "security.capability", NetRawCapability().data(), 20, 0), 0);
    File(u + "/bin/unchanged", "same\n", 0755);  // only copied up
    File(u + "/bin/dialer", "dialer 0.9\n", 0750, 1);  // owner and mode only
    ASSERT_EQ(::symlink("dravik-1.0", (u + "/bin/current").c_str()), 0);
    Dir(u + "/bin/was-file", 0700);
    File(u + "/bin/was-file/now", "now a directory\n");
    File(u + "/bin/was-dir", "now a file\n");
    File(u + "/bin/new", "new program\n", 0755);
    Dir(u + "/etc");
    File(u + "/etc/dravik.conf", "speed=57600\n", 0600);
    Whiteout(u + "/etc/obsolete");
    Dir(u + "/share");
    Dir(u + "/share/doc");
    Opaque(u + "/share/doc");
    File(u + "/share/doc/README", "1.0\n");
    Whiteout(u + "/share/tree");
    Dir(u + "/share/dravik");
    Dir(u + "/share/dravik/sounds");
    File(u + "/share/dravik/sounds/ring", "ring\n");
    ASSERT_EQ(::mkfifo((u + "/share/dravik/pipe").c_str(), 0620), 0);
    ASSERT_EQ(::chmod((u + "/share/dravik/pipe").c_str(), 0620), 0);
    Dir(u + "/var", 0775);
    ASSERT_EQ(::setxattr((u + "/var").c_str(), "user.purpose", "spool", 5, 0), 0);
  }

  static void SameTime(const std::string& from, const std::string& to) {
    struct stat info {};
    ASSERT_EQ(::lstat(from.c_str(), &info), 0);
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

  // Every entry below `root`: path, kind, mode, owner, content or link
  // target, attributes. Names the commit leaves behind show up too.
  static std::map<std::string, std::string> Listing(const std::string& root) {
    std::map<std::string, std::string> entries;
    Walk(root, "", entries);
    return entries;
  }
  // The names in the directory `path`; none when it cannot be read.
  static std::vector<std::string> NamesIn(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return names;
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
  }
  static void Walk(const std::string& root, const std::string& relative, std::map<std::string, std::string>& out) {
    for (const std::string& name : NamesIn(root + relative)) {
      std::string path = relative + "/" + name, full = root + path;
      struct stat info {};
      ::lstat(full.c_str(), &info);
      std::ostringstream line;
      line << std::oct << info.st_mode << std::dec << " " << info.st_uid << ":" << info.st_gid;
      if (S_ISREG(info.st_mode)) {
        std::ifstream file(full, std::ios::binary);
        line << " [" << std::string(std::istreambuf_iterator<char>(file), {}) << "]";
      }
      if (S_ISLNK(info.st_mode)) {
        char target[256] = {};
        ::readlink(full.c_str(), target, sizeof target - 1);
        line << " -> " << target;
      }
      char names[1024];
      ssize_t size = ::llistxattr(full.c_str(), names, sizeof names);
      for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        char value[256];
        ssize_t length = ::lgetxattr(full.c_str(), names + at, value, sizeof value);
        line << " " << (names + at) << "=" << length;
      }
      out[path] = line.str();
      if (S_ISDIR(info.st_mode)) Walk(root, path, out);
    }
  }

  // Gives every directory of the upper tree that the target has too the
  // target's times, as the overlay's copy-up does, unless a test set
  // them (`except`).
  void CopyUpTimes(const std::string& relative = "", const std::set<std::string>& except = {}) {
    struct stat real {}, upper {};
    for (const std::string& name : NamesIn(upper_ + relative)) {
      const std::string path = relative + "/" + name;
      if (::lstat((upper_ + path).c_str(), &upper) == 0 && S_ISDIR(upper.st_mode)) CopyUpTimes(path, except);
    }
    if (except.count(relative) == 0 && ::lstat((target_ + relative).c_str(), &real) == 0 && S_ISDIR(real.st_mode)) {
      SameTime(target_ + relative, upper_ + relative);
    }
  }

  CommitResult Commit(const CommitProbe& probe = {}) {
    CopyUpTimes();
    return CommitChanges({{target_, upper_, {}, {}}}, "installation", journal_, probe);
  }

  std::string JournalPath() const { return journal_ + "/" + kJournalName; }

  std::string root_, target_, upper_, journal_;
};

TEST_F(CommitTest, PutsEveryKindOfChangeInPlaceAndLeavesNothingBehind) {
  Product();
  // A command set the time of a directory (touch), and of the layer's own.
  const struct timespec set[2] = {{0, UTIME_OMIT}, {981173106, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (upper_ + "/etc").c_str(), set, 0), 0);
  const struct timespec rootSet[2] = {{0, UTIME_OMIT}, {1015218367, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, upper_.c_str(), rootSet, 0), 0);
  CopyUpTimes("", {"", "/etc"});
  CommitResult result = CommitChanges({{target_, upper_, {}, {}}}, "installation", journal_, {});
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.cleanUpError, "");
  std::map<std::string, std::string> after = Listing(target_);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"/bin/dravik", "104755 0:0 [dravik 1.0, a longer program\n] security.capability=20"},
      {"/bin/other", "100755 0:0 [not the product's\n]"},
      {"/bin/unchanged", "100755 0:0 [same\n]"},
      {"/bin/dialer", "100750 1:0 [dialer 0.9\n]"},
      {"/bin/current", "120777 0:0 -> dravik-1.0"},
      {"/bin/was-file", "40700 0:0"},
      {"/bin/was-file/now", "100644 0:0 [now a directory\n]"},
      {"/bin/was-dir", "100644 0:0 [now a file\n]"},
      {"/bin/new", "100755 0:0 [new program\n]"},
      {"/etc/dravik.conf", "100600 0:0 [speed=57600\n]"},
      {"/share/doc/README", "100644 0:0 [1.0\n]"},
      {"/share/dravik/sounds/ring", "100644 0:0 [ring\n]"},
      {"/share/dravik/pipe", "10620 0:0"},
      {"/var", "40775 0:0 user.purpose=5"},
  };
  for (const auto& [path, line] : expected) EXPECT_EQ(after[path], line) << path;
  for (const char* gone : {"/etc/obsolete", "/share/doc/OLD", "/share/tree", "/share/tree/a", "/bin/was-dir/inner"}) {
    EXPECT_EQ(after.count(gone), 0u) << gone;
  }
  for (const auto& [path, line] : after) EXPECT_EQ(path.find("/.dravik-"), std::string::npos) << path;
  EXPECT_EQ(after.size(), 20u);
  EXPECT_NE(::access(JournalPath().c_str(), F_OK), 0);
  struct stat etc {}, root {};
  ASSERT_EQ(::stat((target_ + "/etc").c_str(), &etc), 0);
  ASSERT_EQ(::stat(target_.c_str(), &root), 0);
  EXPECT_EQ(etc.st_mtim.tv_sec, 981173106);
  EXPECT_EQ(root.st_mtim.tv_sec, 1015218367);
  // Copied up without a change, it is no change (its inode stays).
  EXPECT_EQ(result.changes, 14u);
}

TEST_F(CommitTest, NothingChangedWritesNoJournal) {
  Dir(target_ + "/bin");
  File(target_ + "/bin/same", "x\n");
  Dir(upper_ + "/bin");
  File(upper_ + "/bin/same", "x\n");
  CommitResult result = Commit([](const std::string& point) { throw Stop{point}; });
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.changes, 0u);
}

// The installer's own working directory changes in the view (its capture
// file, a script that removes it) but stays out of the commit, with all
// below it; a name that only begins with the same letters is committed.
TEST_F(CommitTest, AnExcludedDirectoryAndAllBelowItStayAsTheyWere) {
  Dir(target_ + "/run");
  Dir(target_ + "/run/copy");
  File(target_ + "/run/copy/stdout", "before\n");
  Dir(upper_ + "/run");
  Dir(upper_ + "/run/copy");
  File(upper_ + "/run/copy/stdout", "written in the view\n");
  File(upper_ + "/run/copy/new", "made in the view\n");
  File(upper_ + "/run/copy2", "a sibling\n");
  File(upper_ + "/run/kept", "kept\n");
  CopyUpTimes();
  CommitResult result = CommitChanges({{target_, upper_, {target_ + "/run/copy"}, {}}}, "installation", journal_, {});
  ASSERT_TRUE(result.ok) << result.error;
  std::map<std::string, std::string> after = Listing(target_);
  EXPECT_EQ(after["/run/copy/stdout"], "100644 0:0 [before\n]");
  EXPECT_EQ(after.count("/run/copy/new"), 0u);
  EXPECT_EQ(after["/run/copy2"], "100644 0:0 [a sibling\n]");
  EXPECT_EQ(after["/run/kept"], "100644 0:0 [kept\n]");
  EXPECT_EQ(result.changes, 2u);

  // Excluded whole: a whiteout of the directory itself removes nothing.
  Reset();
  Dir(target_ + "/copy");
  File(target_ + "/copy/stdout", "before\n");
  Whiteout(upper_ + "/copy");
  CopyUpTimes();
  result = CommitChanges({{target_, upper_, {target_ + "/copy"}, {}}}, "installation", journal_, {});
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(Listing(target_)["/copy/stdout"], "100644 0:0 [before\n]");
  EXPECT_EQ(result.changes, 0u);
}

// A kill at every point of a commit, then a recovery, then (for the
// recovery's own kill points) a recovery of that: the tree is the old one
// or the new one, whole, and nothing of the commit is left behind.
TEST_F(CommitTest, KillAtEveryPointThenRecoveryLeavesOldOrNewWhole) {
  Product();
  const std::map<std::string, std::string> before = Listing(target_);
  std::vector<std::string> points;
  ASSERT_TRUE(Commit([&](const std::string& point) { points.push_back(point); }).ok);
  const std::map<std::string, std::string> after = Listing(target_);
  ASSERT_NE(before, after);
  const std::size_t ready =
      static_cast<std::size_t>(std::find(points.begin(), points.end(), "ready") - points.begin());
  ASSERT_LT(ready, points.size());

  for (std::size_t kill = 0; kill < points.size(); ++kill) {
    SCOPED_TRACE("killed at point " + std::to_string(kill) + " (" + points[kill] + ")");
    Reset();
    Product();
    std::size_t seen = 0;
    EXPECT_THROW(Commit([&](const std::string&) {
                   if (seen++ == kill) throw Stop{};
                 }),
                 Stop);
    // The recovery's own kill points, each followed by another recovery.
    std::vector<std::string> recoveryPoints;
    RecoveryResult first = RecoverJournal(journal_, [&](const std::string& p) { recoveryPoints.push_back(p); });
    ASSERT_NE(first.outcome, RecoveryOutcome::Failed) << first.error;
    std::map<std::string, std::string> recovered = Listing(target_);
    // Past the point of no return the commit is finished; before it, undone.
    EXPECT_EQ(recovered, kill >= ready ? after : before);
    EXPECT_EQ(first.outcome == RecoveryOutcome::RolledForward, kill >= ready);
    EXPECT_EQ(RecoverJournal(journal_).outcome, RecoveryOutcome::Nothing);

    // Every kill point of the recovery of each kind of journal: listed, ready, done.
    const std::size_t done =
        static_cast<std::size_t>(std::find(points.begin(), points.end(), "done") - points.begin());
    if (kill != ready - 1 && kill != ready && kill != done) continue;
    for (std::size_t again = 0; again < recoveryPoints.size(); ++again) {
      SCOPED_TRACE("recovery killed at point " + std::to_string(again));
      Reset();
      Product();
      seen = 0;
      EXPECT_THROW(Commit([&](const std::string&) {
                     if (seen++ == kill) throw Stop{};
                   }),
                   Stop);
      std::size_t recoverySeen = 0;
      EXPECT_THROW(RecoverJournal(journal_, [&](const std::string&) {
                     if (recoverySeen++ == again) throw Stop{};
                   }),
                   Stop);
      RecoveryResult second = RecoverJournal(journal_);
      EXPECT_NE(second.outcome, RecoveryOutcome::Failed) << second.error;
      EXPECT_EQ(Listing(target_), kill >= ready ? after : before);
    }
  }
}

TEST_F(CommitTest, FailedStepIsUndoneAndReported) {
  Product();
  const std::map<std::string, std::string> before = Listing(target_);
  // Between the plan and the renames something else puts a directory where
  // the new one is to go: the rename fails and every step taken is undone.
  CommitResult result = Commit([&](const std::string& point) {
    if (point == "ready") {
      ::mkdir((target_ + "/share/dravik").c_str(), 0755);
      File(target_ + "/share/dravik/intruder", "x");
    }
  });
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find("/share/dravik"), std::string::npos) << result.error;
  std::map<std::string, std::string> now = Listing(target_);
  now.erase("/share/dravik");
  now.erase("/share/dravik/intruder");
  EXPECT_EQ(now, before);
  EXPECT_NE(::access(JournalPath().c_str(), F_OK), 0);
}

TEST_F(CommitTest, PendingJournalRefusesANewCommit) {
  Product();
  EXPECT_THROW(Commit([](const std::string& point) {
                 if (point == "ready") throw Stop{};
               }),
               Stop);
  Reset(true);
  Product();
  CommitResult result = Commit();
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find("--recover"), std::string::npos) << result.error;
}

TEST_F(CommitTest, RecoveryWithNothingPendingDoesNothing) {
  EXPECT_EQ(RecoverJournal(journal_).outcome, RecoveryOutcome::Nothing);
  ASSERT_EQ(::mkdir(journal_.c_str(), 0700), 0);
  RecoveryResult result = RecoverJournal(journal_);
  EXPECT_EQ(result.outcome, RecoveryOutcome::Nothing);
  EXPECT_EQ(result.what, "");
}

// A journal another user could have written (or swapped) is never acted on.
TEST_F(CommitTest, JournalOthersCouldWriteIsRefused) {
  struct Case {
    const char* name;
    std::function<void(const std::string& directory, const std::string& journal)> spoil;
  };
  const std::vector<Case> cases = {
      {"directory writable by its group", [](auto& d, auto&) { ::chmod(d.c_str(), 0770); }},
      {"directory writable by all", [](auto& d, auto&) { ::chmod(d.c_str(), 0703); }},
      {"directory owned by a user", [](auto& d, auto&) { ::chown(d.c_str(), 1000, 0); }},
      {"journal writable by its group", [](auto&, auto& j) { ::chmod(j.c_str(), 0620); }},
      {"journal writable by all", [](auto&, auto& j) { ::chmod(j.c_str(), 0602); }},
      {"journal owned by a user", [](auto&, auto& j) { ::chown(j.c_str(), 1000, 0); }},
      {"journal with a second name", [](auto& d, auto& j) { ::link(j.c_str(), (d + "/copy").c_str()); }},
      {"journal a symbolic link",
       [](auto& d, auto& j) {
         ::rename(j.c_str(), (d + "/real").c_str());
         ::symlink("real", j.c_str());
       }},
      {"directory a symbolic link",
       [](auto& d, auto&) {
         ::rename(d.c_str(), (d + ".real").c_str());
         ::symlink((d + ".real").c_str(), d.c_str());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    std::system(("rm -rf '" + journal_ + ".real'").c_str());
    Product();
    EXPECT_THROW(Commit([](const std::string& point) {
                   if (point == "ready") throw Stop{};
                 }),
                 Stop);
    const std::map<std::string, std::string> before = Listing(target_);
    c.spoil(journal_, JournalPath());
    RecoveryResult result = RecoverJournal(journal_);
    EXPECT_EQ(result.outcome, RecoveryOutcome::Refused);
    EXPECT_NE(result.error, "");
    EXPECT_EQ(Listing(target_), before);
    CommitResult commit = Commit();
    EXPECT_FALSE(commit.ok);
    EXPECT_NE(commit.error.find("not safe"), std::string::npos) << commit.error;
  }
}

// The directory that the commit keeps an old directory in until it is done
// (bin/was-dir moved aside), looked up at the probe point "done".
std::string KeptDirectory(const std::string& bin) {
  DIR* dir = ::opendir(bin.c_str());
  std::string found;
  while (dirent* entry = dir ? ::readdir(dir) : nullptr) {
    struct stat info {};
    std::string path = bin + "/" + entry->d_name;
    if (std::string(entry->d_name).rfind(".dravik-", 0) == 0 && ::lstat(path.c_str(), &info) == 0 &&
        S_ISDIR(info.st_mode)) {
      found = path;
    }
  }
  if (dir) ::closedir(dir);
  return found;
}

void SetImmutable(const std::string& path, bool on) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  int flags = 0;
  ASSERT_EQ(::ioctl(fd, FS_IOC_GETFLAGS, &flags), 0);
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  ASSERT_EQ(::ioctl(fd, FS_IOC_SETFLAGS, &flags), 0);
  ::close(fd);
}

// A directory on the way to a target is swapped for a symbolic link to a
// directory outside (as a user may do with her own directory): during the
// commit, and after a kill past the ready mark, before the recovery. The
// directory outside keeps its mode, owner, attributes and content.
TEST_F(CommitTest, DirectorySwappedForALinkLeadsNothingOutside) {
  struct Case {
    const char* name;
    const char* swapped;  // below the target
    bool recovery;        // swapped after a kill at "ready", then recovered
  };
  const std::vector<Case> cases = {
      {"directory given attributes, during the commit", "/var", false},
      {"directory given attributes, before the recovery", "/var", true},
      {"directory of a put and a removal, during the commit", "/etc", false},
      {"directory of a put and a removal, before the recovery", "/etc", true},
  };
  const std::string outside = root_ + "/outside";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    std::system(("rm -rf '" + outside + "'").c_str());
    Dir(outside, 0755);
    File(outside + "/dravik.conf", "not the product's\n", 0600);
    File(outside + "/obsolete", "kept\n", 0644);
    const std::map<std::string, std::string> outsideBefore = Listing(outside);
    struct stat before {};
    ASSERT_EQ(::stat(outside.c_str(), &before), 0);
    Product();
    auto swap = [&] {
      const std::string path = target_ + c.swapped;
      ASSERT_EQ(::rename(path.c_str(), (path + ".moved").c_str()), 0);
      ASSERT_EQ(::symlink(outside.c_str(), path.c_str()), 0);
    };
    if (c.recovery) {
      EXPECT_THROW(Commit([](const std::string& point) {
                     if (point == "ready") throw Stop{point};
                   }),
                   Stop);
      swap();
      RecoveryResult recovered = RecoverJournal(journal_);
      EXPECT_NE(recovered.error, "");
    } else {
      CommitResult result = Commit([&](const std::string& point) {
        if (point == "ready") swap();
      });
      EXPECT_FALSE(result.ok);
      EXPECT_NE(result.error.find(c.swapped), std::string::npos) << result.error;
    }
    struct stat after {};
    ASSERT_EQ(::stat(outside.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(::getxattr(outside.c_str(), "user.purpose", nullptr, 0), -1);
    EXPECT_EQ(Listing(outside), outsideBefore);
  }
}

// A file system mounted on a directory below the target while the commit
// runs is not written into: the commit stops there, as at a swapped link.
// The mount is made in a mount namespace of a child's own, so the machine
// never sees it; the child tells by its status what it found.
TEST_F(CommitTest, AFileSystemMountedBelowTheTargetMeanwhileIsNotWrittenInto) {
  Product();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(10);
    const std::string mounted = target_ + "/etc";
    CommitResult result = Commit([&](const std::string& point) {
      if (point == "ready" && ::mount("dravik-test", mounted.c_str(), "tmpfs", 0, "size=1m") != 0) _exit(11);
    });
    if (result.ok) _exit(12);
    if (result.error.find("another file system is mounted there") == std::string::npos) _exit(13);
    // Nothing of the commit's in the mounted file system.
    if (!Listing(mounted).empty()) _exit(14);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no mount namespace, 11: no mount, 12: committed, "
                                       "13: another refusal, 14: wrote into the mount";
}

// Layers whose targets nest (an inner one at a/b, the outer one replacing
// or removing a) are committed in the order given. Every step after the
// outer layer's acts on what stands at a/b by then, as a walk from "/"
// finds it: the new a/b, or nothing (the commit stops and is undone), never
// a directory the commit itself moved aside or removed, however long it
// held it open. Inner layer first: its file goes into the old a/b (and
// aside with it), its directory's attributes go to the new a/b. Outer
// layer first: the inner file has no directory left to go to; the undo puts
// the old a back, and the inner file staged in its a/b is removed from
// there, not looked for in the new a that the undo removed.
TEST_F(CommitTest, StepsAfterTheCommitReplacedADirectoryActOnWhatNowStandsThere) {
  const auto newDirectoryWithB = [](const std::string& a) {
    Dir(a);
    Opaque(a);
    Dir(a + "/b", 0755);
    File(a + "/b/new", "outer\n");
  };
  struct Case {
    const char* name;
    std::function<void(const std::string& a)> outer;  // the outer layer's change to a
    bool innerFirst;
    bool committed;
    bool recovered;  // killed at "ready", then rolled forward by the recovery
  };
  const std::vector<Case> cases = {
      {"a new directory replaces the one around it", newDirectoryWithB, true, true, false},
      {"a new directory replaces the one around it, by the recovery", newDirectoryWithB, true, true, true},
      {"a file replaces the directory around it", [](const std::string& a) { File(a, "a file now\n"); }, true, false,
       false},
      {"the directory around it is removed", [](const std::string& a) { Whiteout(a); }, true, false, false},
      {"first, a new directory without it replaces the one around it",
       [](const std::string& a) {
         Dir(a);
         Opaque(a);
         File(a + "/new", "outer\n");
       },
       false, false, false},
  };
  const std::string inner = root_ + "/upper-inner";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    std::system(("rm -rf '" + inner + "'").c_str());
    Dir(target_ + "/a");
    Dir(target_ + "/a/b");
    File(target_ + "/a/b/old", "old\n");
    Dir(inner, 0750);
    File(inner + "/x", "inner\n");
    c.outer(upper_ + "/a");
    CopyUpTimes();
    const std::map<std::string, std::string> before = Listing(target_);
    std::vector<CommitLayer> layers = {{target_ + "/a/b", inner, {}, {}}, {target_, upper_, {}, {}}};
    if (!c.innerFirst) std::swap(layers[0], layers[1]);
    CommitResult result;
    if (c.recovered) {
      EXPECT_THROW(CommitChanges(layers, "installation", journal_,
                                 [](const std::string& point) {
                                   if (point == "ready") throw Stop{point};
                                 }),
                   Stop);
      RecoveryResult recovered = RecoverJournal(journal_);
      EXPECT_EQ(recovered.outcome, RecoveryOutcome::RolledForward) << recovered.error;
    } else {
      result = CommitChanges(layers, "installation", journal_, {});
    }
    EXPECT_NE(::access(JournalPath().c_str(), F_OK), 0);
    if (!c.committed) {
      EXPECT_FALSE(result.ok);
      EXPECT_NE(result.error.find("cannot open the directory " + target_ + "/a"), std::string::npos) << result.error;
      EXPECT_TRUE(result.undone);
      EXPECT_EQ(Listing(target_), before);
      continue;
    }
    EXPECT_TRUE(result.ok) << result.error;
    const std::map<std::string, std::string> expected = {
        {"/a", "40755 0:0"}, {"/a/b", "40750 0:0"}, {"/a/b/new", "100644 0:0 [outer\n]"}};
    EXPECT_EQ(Listing(target_), expected);
  }
}

// A commit that changes entries in more directories than the process may
// hold open at once (its descriptor limit lowered in a child of its own)
// puts every one in place.
TEST_F(CommitTest, ChangesInMoreDirectoriesThanTheProcessCanHoldOpen) {
  constexpr int kDirectories = 300;
  for (int i = 0; i < kDirectories; ++i) {
    const std::string name = "/d" + std::to_string(i);
    Dir(target_ + name);
    File(target_ + name + "/f", "old\n");
    Dir(upper_ + name);
    File(upper_ + name + "/f", "new " + std::to_string(i) + "\n");
  }
  CopyUpTimes();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(10);
    limit.rlim_cur = 96;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(10);
    CommitResult result = CommitChanges({{target_, upper_, {}, {}}}, "installation", journal_, {});
    if (!result.ok) {
      std::fprintf(stderr, "%s\n", result.error.c_str());
      _exit(11);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "10: no limit set, 11: the commit failed";
  std::map<std::string, std::string> after = Listing(target_);
  for (int i = 0; i < kDirectories; ++i) {
    const std::string name = "/d" + std::to_string(i) + "/f";
    EXPECT_EQ(after[name], "100644 0:0 [new " + std::to_string(i) + "\n]") << name;
  }
  EXPECT_EQ(after.size(), 2u * kDirectories);
}

// What the commit kept is removed however deep it is, through no link and
// never into another directory; a removal that fails after the done mark
// undoes nothing: every change stays in place, the journal stays, and the
// next start removes what is left or names it and lets the journal go.
TEST_F(CommitTest, CleanUpAfterTheDoneMarkUndoesNothing) {
  const std::string outside = root_ + "/outside";
  Dir(outside, 0755);
  File(outside + "/keep", "outside\n");
  Product();
  ASSERT_TRUE(Commit().ok);
  std::map<std::string, std::string> after = Listing(target_);

  // A tree deeper than a path can be long, and a link out of it.
  Reset();
  Product();
  CommitResult deep = Commit([&](const std::string& point) {
    if (point != "done") return;
    const std::string kept = KeptDirectory(target_ + "/bin");
    ASSERT_NE(kept, "");
    ASSERT_EQ(::symlink(outside.c_str(), (kept + "/link").c_str()), 0);
    int fd = ::open(kept.c_str(), O_RDONLY | O_DIRECTORY);
    for (int depth = 0; depth < 2100 && fd >= 0; ++depth) {
      ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
      int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
    }
    ASSERT_GE(fd, 0);
    ::close(fd);
  });
  ASSERT_TRUE(deep.ok) << deep.error;
  EXPECT_EQ(deep.cleanUpError, "");
  EXPECT_EQ(Listing(target_), after);
  EXPECT_EQ(Listing(outside)["/keep"], "100644 0:0 [outside\n]");

  // An entry that cannot be removed: once it can be (the next start
  // removes it), and once it still cannot.
  for (bool stuck : {false, true}) {
    SCOPED_TRACE(stuck ? "still stuck at the next start" : "removable at the next start");
    Reset();
    Product();
    std::string kept, pinned;
    CommitResult result = Commit([&](const std::string& point) {
      if (point != "done") return;
      kept = KeptDirectory(target_ + "/bin");
      pinned = kept + "/pinned";
      File(pinned, "x");
      SetImmutable(pinned, true);
    });
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_NE(result.cleanUpError.find(kept), std::string::npos) << result.cleanUpError;
    std::map<std::string, std::string> now = Listing(target_);
    for (auto it = now.begin(); it != now.end();) it = it->first.find("/.dravik-") != std::string::npos ? now.erase(it) : std::next(it);
    EXPECT_EQ(now, after);
    EXPECT_EQ(::access(JournalPath().c_str(), F_OK), 0);
    if (!stuck) SetImmutable(pinned, false);
    RecoveryResult recovered = RecoverJournal(journal_);
    EXPECT_EQ(recovered.outcome, RecoveryOutcome::RolledForward);
    EXPECT_EQ(recovered.error.find(kept) != std::string::npos, stuck) << recovered.error;
    EXPECT_NE(::access(JournalPath().c_str(), F_OK), 0);
    if (stuck) {
      SetImmutable(pinned, false);
    } else {
      EXPECT_EQ(Listing(target_), after);
    }
  }
}

// A commit whose step fails undoes what it took, and says so in the journal
// first: a kill at any point of the undo, and of the recovery that follows,
// ends with the old tree whole (and the entry that made the step fail
// untouched), never rolled forward.
TEST_F(CommitTest, KillDuringTheUndoThenRecoveryFinishesTheUndo) {
  auto intrude = [&](const std::string& point) {
    if (point == "ready") {
      ::mkdir((target_ + "/share/dravik").c_str(), 0755);
      File(target_ + "/share/dravik/intruder", "x");
    }
  };
  Product();
  std::map<std::string, std::string> before = Listing(target_);
  before["/share/dravik"] = "40755 0:0";
  before["/share/dravik/intruder"] = "100644 0:0 [x]";
  std::vector<std::string> points;
  CommitResult failed = Commit([&](const std::string& point) {
    intrude(point);
    points.push_back(point);
  });
  ASSERT_FALSE(failed.ok);
  EXPECT_TRUE(failed.undone);
  const std::size_t undoing =
      static_cast<std::size_t>(std::find(points.begin(), points.end(), "undoing") - points.begin());
  ASSERT_LT(undoing, points.size());
  for (std::size_t kill = undoing; kill < points.size(); ++kill) {
    for (std::size_t again = 0; again < 8; ++again) {
      SCOPED_TRACE("killed at point " + std::to_string(kill) + " (" + points[kill] + "), recovery at " +
                   std::to_string(again));
      Reset();
      Product();
      std::size_t seen = 0;
      EXPECT_THROW(Commit([&](const std::string& point) {
                     intrude(point);
                     if (seen++ == kill) throw Stop{point};
                   }),
                   Stop);
      std::size_t recoverySeen = 0;
      bool stopped = false;
      try {
        RecoverJournal(journal_, [&](const std::string&) {
          if (recoverySeen++ == again) throw Stop{};
        });
      } catch (const Stop&) {
        stopped = true;
      }
      if (stopped) {
        RecoveryResult second = RecoverJournal(journal_);
        EXPECT_EQ(second.outcome, RecoveryOutcome::Undone) << second.error;
      }
      EXPECT_EQ(Listing(target_), before);
      EXPECT_EQ(RecoverJournal(journal_).outcome, RecoveryOutcome::Nothing);
      if (!stopped) break;
    }
  }
}

// A directory that users other than root can change, where the commit
// would put, remove or give new attributes to an entry, or on the way
// there: the commit refuses before it writes anything (no journal, no
// staged entry) and names the directory. Root's sticky one is fine.
TEST_F(CommitTest, RefusesToActWhereOthersCanChangeTheDirectory) {
  struct Case {
    const char* name;
    const char* directory;  // below the target, made before the plan
    mode_t mode;
    uid_t uid;
    const char* changed;  // what the upper directory changes, below the target
    bool refused;
  };
  const std::vector<Case> cases = {
      {"a file put in another user's directory", "/home", 0755, 65534, "/home/new", true},
      {"a file put below another user's directory", "/home", 0755, 65534, "/home/root-owned/new", true},
      {"a file removed in another user's directory", "/home", 0755, 65534, "/home/-old", true},
      {"a directory given a mode in another user's", "/home", 0755, 65534, "/home/root-owned/", true},
      {"a file put where all can write", "/home", 0777, 0, "/home/new", true},
      {"a file put where the group can write", "/home", 0775, 0, "/home/new", true},
      {"a file put where another user's sticky", "/home", 01777, 65534, "/home/new", true},
      {"a file put in root's sticky directory", "/home", 01777, 0, "/home/new", false},
      {"a file put in root's own directory", "/home", 0755, 0, "/home/new", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    const std::string t = target_ + c.directory, u = upper_ + c.directory;
    Dir(t, c.mode);
    Dir(t + "/root-owned", 0755);
    File(t + "/old", "old\n");
    ASSERT_EQ(::chown(t.c_str(), c.uid, 0), 0);
    ASSERT_EQ(::chmod(t.c_str(), c.mode), 0);
    Dir(u, c.mode);
    ASSERT_EQ(::chown(u.c_str(), c.uid, 0), 0);
    ASSERT_EQ(::chmod(u.c_str(), c.mode), 0);
    Dir(u + "/root-owned", 0755);
    const std::string changed = c.changed;
    if (changed.back() == '/') {
      ASSERT_EQ(::chmod((upper_ + changed).c_str(), 0700), 0);
    } else if (std::size_t dash = changed.rfind("/-"); dash != std::string::npos) {
      Whiteout(upper_ + changed.substr(0, dash + 1) + changed.substr(dash + 2));
    } else {
      File(upper_ + changed, "new\n");
    }
    const std::map<std::string, std::string> before = Listing(target_);
    std::vector<std::string> points;
    CommitResult result = Commit([&](const std::string& point) { points.push_back(point); });
    if (!c.refused) {
      EXPECT_TRUE(result.ok) << result.error;
      EXPECT_FALSE(result.refused);
      continue;
    }
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.refused);
    EXPECT_EQ(result.unsafeDirectory, t) << result.error;
    EXPECT_NE(result.error.find(t), std::string::npos) << result.error;
    EXPECT_EQ(Listing(target_), before);
    EXPECT_TRUE(points.empty());  // not even a journal was made
    EXPECT_NE(::access(journal_.c_str(), F_OK), 0);
  }
}

// An entry the commit would replace or remove that changed on the system
// after the view was made (or one that appeared where a new entry is to
// go) refuses the commit before the ready mark: every such entry is
// listed, the system keeps the changes made meanwhile, and nothing staged
// or journaled is left. Entries changed before the view, and changes
// elsewhere, refuse nothing.
TEST_F(CommitTest, RefusesToOverwriteWhatChangedSinceTheViewWasMade) {
  auto since = [] {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
  };
  auto commit = [&](const struct timespec& viewMade) {
    CopyUpTimes();
    return CommitChanges({{target_, upper_, {}, viewMade}}, "installation", journal_, {});
  };
  // The tree as it was when the view was made: made, then a clock tick.
  auto setUp = [&] {
    Reset();
    Product();
    ::usleep(20000);
  };
  setUp();
  CommitResult unchanged = commit(since());
  EXPECT_TRUE(unchanged.ok) << unchanged.error;
  EXPECT_TRUE(unchanged.changedMeanwhile.empty());

  setUp();
  const struct timespec viewMade = since();
  // Meanwhile: a file the commit replaces is edited, one it removes gets a
  // new mode, one it replaces is replaced by another inode, one whose owner
  // and mode the commit changes gets a new time, one appears where a new
  // one is to go; and a file the commit leaves alone is edited.
  File(target_ + "/etc/dravik.conf", "speed=115200\n", 0600);
  ASSERT_EQ(::chmod((target_ + "/etc/obsolete").c_str(), 0640), 0);
  File(target_ + "/bin/dravik.new", "another dravik\n", 0755);
  ASSERT_EQ(::rename((target_ + "/bin/dravik.new").c_str(), (target_ + "/bin/dravik").c_str()), 0);
  File(target_ + "/bin/new", "the administrator's\n", 0755);
  ASSERT_EQ(::utimensat(AT_FDCWD, (target_ + "/bin/dialer").c_str(), nullptr, 0), 0);
  File(target_ + "/bin/other", "edited too\n", 0755);
  const std::map<std::string, std::string> before = Listing(target_);
  CommitResult result = commit(viewMade);
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.refused);
  EXPECT_TRUE(result.undone);
  std::vector<std::string> listed = result.changedMeanwhile;
  std::sort(listed.begin(), listed.end());
  const std::vector<std::string> expected = {target_ + "/bin/dialer", target_ + "/bin/dravik", target_ + "/bin/new",
                                             target_ + "/etc/dravik.conf", target_ + "/etc/obsolete"};
  EXPECT_EQ(listed, expected) << result.error;
  EXPECT_EQ(Listing(target_), before);
  EXPECT_NE(::access(JournalPath().c_str(), F_OK), 0);
}

TEST(JournalText, ReadsBackWhatWasWrittenAndOnlyThat) {
  Journal journal;
  journal.what = "installation";
  EntryMeta meta{04755, 0, 5, 1700000000, 123, {{"security.capability", std::string("\0\x01 %", 4)}, {"user.x", ""}}};
  journal.steps = {{StepKind::Put, "/usr/bin/dr avik\n%", "/usr/bin/.dravik-1-1", "/usr/bin/.dravik-1-2", {}, {}},
                   {StepKind::Put, "/usr/share/new", "/usr/share/.dravik-1-3", "", {}, {}},
                   {StepKind::Remove, "/etc/old", "", "/etc/.dravik-1-4", {}, {}},
                   {StepKind::Meta, "/var/spool", "", "", meta, EntryMeta{0755, 1, 2, 3, 4, {}}},
                   {StepKind::SyncDir, "/usr/bin", "", "", {}, {}}};
  const std::string listing = JournalText(journal);
  for (const std::string& marks : {std::string(), std::string(kReadyMark), std::string(kReadyMark) + kDoneMark}) {
    std::optional<Journal> read = ParseJournal(listing + marks);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->what, "installation");
    EXPECT_EQ(read->state, marks.empty() ? JournalState::Staging
                                         : marks.size() < 8 ? JournalState::Ready : JournalState::Done);
    ASSERT_EQ(read->steps.size(), journal.steps.size());
    EXPECT_EQ(read->steps[0].target, journal.steps[0].target);
    EXPECT_EQ(read->steps[1].aside, "");
    EXPECT_EQ(read->steps[3].meta.xattrs, meta.xattrs);
    EXPECT_EQ(read->steps[3].meta.mode, 04755u);
    EXPECT_EQ(read->steps[3].oldMeta.gid, 2u);
    EXPECT_EQ(read->steps[4].kind, StepKind::SyncDir);
  }
  // A mark cut by the kill counts as not written.
  EXPECT_EQ(ParseJournal(listing + "rea")->state, JournalState::Staging);
  EXPECT_EQ(ParseJournal(listing + kReadyMark + "do")->state, JournalState::Ready);
  // A listing cut short lists nothing: nothing was staged before it was whole.
  std::optional<Journal> cut = ParseJournal(listing.substr(0, listing.size() - 20));
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->steps.empty());
  EXPECT_FALSE(ParseJournal("not a journal\n"));
  EXPECT_FALSE(ParseJournal(listing + "done\n"));                    // done before ready
  EXPECT_FALSE(ParseJournal(listing + kReadyMark + "ready\n"));      // anything after the marks
  EXPECT_FALSE(ParseJournal("dravik-setup journal 1 x\nput relative /a -\nend\n"));
  EXPECT_FALSE(ParseJournal("dravik-setup journal 1 x\nput /a%zz /b -\nend\n"));

  // The layers' roots come before the steps; an undo follows the ready
  // mark only, and names no more steps than there are.
  journal.roots = {"/", "/b oot"};
  const std::string rooted = JournalText(journal);
  std::optional<Journal> undoing = ParseJournal(rooted + kReadyMark + UndoingMark(3));
  ASSERT_TRUE(undoing);
  EXPECT_EQ(undoing->roots, journal.roots);
  EXPECT_EQ(undoing->state, JournalState::Undoing);
  EXPECT_EQ(undoing->undoCount, 3u);
  EXPECT_EQ(ParseJournal(rooted + kReadyMark + "undo")->state, JournalState::Ready);
  EXPECT_FALSE(ParseJournal(rooted + UndoingMark(3)));
  EXPECT_FALSE(ParseJournal(rooted + kReadyMark + UndoingMark(5)));
  EXPECT_FALSE(ParseJournal(rooted + kReadyMark + UndoingMark(3) + kDoneMark));
  EXPECT_FALSE(ParseJournal("dravik-setup journal 1 x\nput /a /b -\nroot /\nend\n"));

  // The identities of staged and kept entries follow the listing, before
  // the ready mark; one cut by the kill counts as not written; one for a
  // step that has no such entry, or none at all, is no journal.
  const std::string identified = listing + StagedLine(0, {2049, 77}) + KeptLine(0, {2049, 12}) +
                                 KeptLine(2, {2049, 13}) + StagedLine(1, {2049, 78});
  std::optional<Journal> ids = ParseJournal(identified + kReadyMark);
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->state, JournalState::Ready);
  EXPECT_EQ(ids->steps[0].staged, EntryId(2049, 77));
  EXPECT_EQ(ids->steps[0].kept, EntryId(2049, 12));
  EXPECT_EQ(ids->steps[1].staged, EntryId(2049, 78));
  EXPECT_FALSE(ids->steps[1].kept);
  EXPECT_EQ(ids->steps[2].kept, EntryId(2049, 13));
  std::optional<Journal> cutId = ParseJournal(listing + StagedLine(0, {2049, 77}) + "staged 1 20");
  ASSERT_TRUE(cutId);
  EXPECT_EQ(cutId->state, JournalState::Staging);
  EXPECT_FALSE(cutId->steps[1].staged);
  EXPECT_FALSE(ParseJournal(listing + StagedLine(2, {1, 2})));  // a removal stages nothing
  EXPECT_FALSE(ParseJournal(listing + KeptLine(1, {1, 2})));    // nothing was there to keep
  EXPECT_FALSE(ParseJournal(listing + StagedLine(9, {1, 2})));  // no such step
  EXPECT_FALSE(ParseJournal(listing + kReadyMark + StagedLine(0, {1, 2})));
}

// Another user's entry at a name the commit uses in a sticky directory
// (after the staged entry was renamed into place, or where an old one is
// kept), put there between a kill and the recovery: the recovery neither
// puts hers in place nor removes it, and finishes the commit.
TEST_F(CommitTest, AnEntryAnotherUserPutsAtACommitsNameIsLeftToHer) {
  for (const char* planted : {"staged", "kept"}) {
    SCOPED_TRACE(planted);
    Reset();
    Dir(target_ + "/tmp", 01777);
    File(target_ + "/tmp/dravik.log", "0.9\n", 0644);
    Dir(upper_ + "/tmp", 01777);
    File(upper_ + "/tmp/dravik.log", "1.0\n", 0644);
    CopyUpTimes();
    // Killed once the file was put in place (its staged name is free
    // again), or at the ready mark (the name it is to be kept at is free).
    const bool staged = std::string(planted) == "staged";
    int applied = 0;
    EXPECT_THROW(Commit([&](const std::string& point) {
                   if (staged && point == "applied" && ++applied == 1) throw Stop{point};
                   if (!staged && point == "ready") throw Stop{point};
                 }),
                 Stop);
    std::string name;
    std::ifstream journal(JournalPath());
    for (std::string line; std::getline(journal, line);) {
      if (line.rfind("put ", 0) == 0) {
        std::istringstream fields(line);
        std::string verb, temp, target, aside;
        fields >> verb >> temp >> target >> aside;
        name = staged ? temp : aside;
      }
    }
    ASSERT_FALSE(name.empty());
    File(name, "hers\n", 0644, 65534);
    RecoveryResult recovered = RecoverJournal(journal_);
    EXPECT_EQ(recovered.outcome, RecoveryOutcome::RolledForward) << recovered.error;
    std::map<std::string, std::string> after = Listing(target_);
    EXPECT_EQ(after["/tmp/dravik.log"], "100644 0:0 [1.0\n]");
    EXPECT_EQ(after[name.substr(target_.size())], "100644 65534:0 [hers\n]");
    EXPECT_NE(::access(JournalPath().c_str(), F_OK), 0);
  }
}

// Another user's entry at the name where a removed entry is to be kept
// until the commit is done (put there in a sticky directory once the names
// were chosen, before the ready mark): the removal is never skipped
// unsaid. The commit fails and undoes, a recovery after a kill at the ready
// mark fails and keeps its journal; both name the entry, leave the one to
// be removed in place and hers as she made it.
TEST_F(CommitTest, AnEntryAnotherUserPutsWhereARemovedOneIsKeptStopsTheRemoval) {
  for (const bool recovery : {false, true}) {
    SCOPED_TRACE(recovery ? "recovery" : "commit");
    Reset();
    Dir(target_ + "/tmp", 01777);
    File(target_ + "/tmp/dravik.lock", "root's\n", 0644);
    Dir(upper_ + "/tmp", 01777);
    Whiteout(upper_ + "/tmp/dravik.lock");
    std::string aside;
    auto plant = [&](const std::string& point) {
      if (point != "flushed") return;
      std::ifstream journal(JournalPath());
      for (std::string line; std::getline(journal, line);) {
        if (line.rfind("remove ", 0) == 0) aside = line.substr(line.rfind(' ') + 1);
      }
      File(aside, "hers\n", 0644, 65534);
    };
    CommitResult result;
    if (!recovery) {
      result = Commit(plant);
    } else {
      EXPECT_THROW(Commit([&](const std::string& point) {
                     plant(point);
                     if (point == "ready") throw Stop{point};
                   }),
                   Stop);
    }
    ASSERT_FALSE(aside.empty());
    const std::string why = "cannot remove " + target_ + "/tmp/dravik.lock: another entry stands at " + aside;
    if (!recovery) {
      EXPECT_FALSE(result.ok);
      EXPECT_TRUE(result.undone) << result.error;
      EXPECT_NE(result.error.find(why), std::string::npos) << result.error;
      EXPECT_NE(::access(JournalPath().c_str(), F_OK), 0);
    } else {
      RecoveryResult recovered = RecoverJournal(journal_);
      EXPECT_EQ(recovered.outcome, RecoveryOutcome::Failed);
      EXPECT_NE(recovered.error.find(why), std::string::npos) << recovered.error;
      EXPECT_EQ(::access(JournalPath().c_str(), F_OK), 0);
    }
    std::map<std::string, std::string> after = Listing(target_);
    EXPECT_EQ(after["/tmp/dravik.lock"], "100644 0:0 [root's\n]");
    EXPECT_EQ(after[aside.substr(target_.size())], "100644 65534:0 [hers\n]");
    EXPECT_EQ(after.size(), 3u);
  }
}

}  // namespace

namespace {

// Sets or clears the inode flags `flags` of the file at `path`; whether
// the file system took them.
bool SetFlags(const std::string& path, int flags, bool on) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  int now = 0;
  bool set = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &now) == 0;
  now = on ? (now | flags) : (now & ~flags);
  set = set && ::ioctl(fd, FS_IOC_SETFLAGS, &now) == 0;
  if (fd >= 0) ::close(fd);
  return set;
}

}  // namespace

// What a rename into place cannot do as the commands did it refuses the
// commit before anything changed, each entry named with its reason.
TEST_F(CommitTest, RefusesWhatARenameCannotDoAsTheCommandsDid) {
  struct Case {
    const char* name;
    std::function<void(const std::string& t, const std::string& u)> make;
    OpenForWriting writers;
    std::vector<std::pair<Unfaithful, std::string>> refused;  // reason, entry below the target
  };
  const Case cases[] = {
      {"a file with other names",
       [](const std::string& t, const std::string& u) {
         ASSERT_EQ(::link((t + "/bin/dialer").c_str(), (t + "/bin/dialer-too").c_str()), 0);
         File(u + "/bin/dialer", "dialer 1.0\n", 0755);
       },
       {},
       {{Unfaithful::OtherNames, "/bin/dialer"}}},
      {"a second name a command gave a file",
       [](const std::string&, const std::string& u) {
         File(u + "/bin/new", "new\n", 0755);
         ASSERT_EQ(::link((u + "/bin/new").c_str(), (u + "/bin/new-too").c_str()), 0);
       },
       {},
       {{Unfaithful::NewLink, "/bin/new"}, {Unfaithful::NewLink, "/bin/new-too"}}},
      {"a file another process writes to", [](const std::string&, const std::string& u) {
         File(u + "/etc/dravik.conf", "speed=57600\n", 0600);
       },
       {},  // filled in below: the target's own inode
       {{Unfaithful::OpenForWriting, "/etc/dravik.conf"}}},
      {"an append-only file replaced",
       [](const std::string& t, const std::string& u) {
         ASSERT_TRUE(SetFlags(t + "/etc/dravik.conf", FS_APPEND_FL, true));
         File(u + "/etc/dravik.conf", "speed=57600\n", 0600);
       },
       {},
       {{Unfaithful::Protected, "/etc/dravik.conf"}}},
      {"an immutable file removed",
       [](const std::string& t, const std::string& u) {
         ASSERT_TRUE(SetFlags(t + "/etc/obsolete", FS_IMMUTABLE_FL, true));
         Whiteout(u + "/etc/obsolete");
       },
       {},
       {{Unfaithful::Protected, "/etc/obsolete"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    const std::string t = target_, u = upper_;
    Dir(t + "/bin");
    File(t + "/bin/dialer", "dialer 0.9\n", 0755);
    Dir(t + "/etc");
    File(t + "/etc/dravik.conf", "speed=9600\n", 0600);
    File(t + "/etc/obsolete", "old\n");
    Dir(u + "/bin");
    Dir(u + "/etc");
    File(u + "/bin/fine", "a change a rename does well\n", 0755);
    c.make(t, u);
    OpenForWriting writers = c.writers;
    if (c.refused.front().first == Unfaithful::OpenForWriting) {
      struct stat info {};
      ASSERT_EQ(::stat((t + "/etc/dravik.conf").c_str(), &info), 0);
      writers[{info.st_dev, info.st_ino}] = {4321, "pppd"};
    }
    CopyUpTimes();
    const std::map<std::string, std::string> before = Listing(target_);
    CommitResult result = CommitChanges({{target_, upper_, {}, {}}}, "installation", journal_, {}, writers);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.refused);
    EXPECT_TRUE(result.undone);
    std::vector<std::pair<Unfaithful, std::string>> refused;
    for (const UnfaithfulEntry& entry : result.unfaithful) {
      refused.emplace_back(entry.why, entry.path.substr(target_.size()));
      if (entry.why == Unfaithful::OpenForWriting) {
        EXPECT_EQ(entry.pid, 4321);
        EXPECT_EQ(entry.program, "pppd");
      }
    }
    std::sort(refused.begin(), refused.end());
    EXPECT_EQ(refused, c.refused);
    // Nothing changed, the harmless change included; no journal.
    EXPECT_EQ(Listing(target_), before);
    EXPECT_NE(::access(JournalPath().c_str(), F_OK), 0);
    for (const char* path : {"/etc/dravik.conf", "/etc/obsolete"}) {
      SetFlags(target_ + path, FS_APPEND_FL | FS_IMMUTABLE_FL, false);
    }
  }
}

// A sparse file keeps its holes and its size.
TEST_F(CommitTest, KeepsHolesAndTheSizeOfASparseFile) {
  Dir(upper_ + "/var");
  const std::string sparse = upper_ + "/var/sparse";
  int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 64 << 20), 0);
  ASSERT_EQ(::pwrite(fd, "x", 1, 1000000), 1);
  ASSERT_EQ(::pwrite(fd, "end", 3, (64 << 20) - 3), 3);
  ::close(fd);
  CommitResult result = Commit();
  ASSERT_TRUE(result.ok) << result.error;
  struct stat info {};
  ASSERT_EQ(::stat((target_ + "/var/sparse").c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 64 << 20);
  EXPECT_LT(info.st_blocks * 512, 1 << 20) << "the holes were filled";
  std::ifstream file(target_ + "/var/sparse", std::ios::binary);
  std::string content(std::istreambuf_iterator<char>(file), {});
  EXPECT_EQ(content[1000000], 'x');
  EXPECT_EQ(content.substr(content.size() - 3), "end");
  EXPECT_EQ(std::count(content.begin(), content.end(), '\0'), static_cast<long>(content.size()) - 4);
}
