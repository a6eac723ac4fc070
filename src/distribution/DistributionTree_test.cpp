// The tree rule on real trees in a temporary directory: each condition of
// the rule refuses its own fault at any depth, and a tree without one
// passes whole.
#include "distribution/DistributionTree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// An owner that no test trusts: neither root nor kStarter. The parent cases below spell the number
// out again in their expected text, "belongs to user 65534", so the two must change together.
constexpr uid_t kNobody = 65534;
constexpr uid_t kStarter = 1000;  // the user who started the installer

// Creates the file or replaces its whole content, which the byte limit test uses to rewrite one
// file. The mode is set by a separate chmod because the mode given at creation is cut by the
// umask, and a file that exists keeps its old one.
void Write(const std::string& path, const std::string& content, mode_t mode = 0644) {
  // The stream is a temporary, so the content is flushed and the file closed at the end of this
  // statement, before the chmod.
  std::ofstream(path, std::ios::binary) << content;
  ::chmod(path.c_str(), mode);
}

// A socket bound at `path`, left in the tree when its descriptor closes.
bool MakeSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path field has a fixed size; the comparison refuses equality too, since the copy below
  // takes the ending zero byte along.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  // Binding is what creates the entry in the directory, and closing the descriptor does not remove
  // it.
  bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  // A bound socket gets its mode from the umask. Setting 0755 keeps group and others from writing
  // it, so its kind is the one fault left to find.
  return bound && ::chmod(path.c_str(), 0755) == 0;
}

// Tags of the kernel's access ACL entries.
constexpr unsigned kUserObj = 0x01, kNamedUser = 0x02, kGroupObj = 0x04, kNamedGroup = 0x08,
                   kMask = 0x10, kOther = 0x20;

// Lays out one entry of the attribute: tag in bytes 0 and 1, rights in 2 and 3, id in 4 to 7, each
// with the lowest byte first. Tags up to 0x20 and rights up to 7 fit one byte, so bytes 1 and 3
// stay zero. The default id is the one for entries that name nobody.
std::string AclEntry(unsigned tag, unsigned perm, std::uint32_t id = 0xffffffff) {
  std::string bytes(8, '\0');
  bytes[0] = static_cast<char>(tag);
  bytes[2] = static_cast<char>(perm);
  // Lowest byte first whatever the machine's own order: id 2000 is 0x7d0 and becomes d0 07 00 00.
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>((id >> (8 * i)) & 0xff);
  return bytes;
}

// An access ACL holding the entries `users` of named users and `groups` of
// named groups (each in id order) under a mask of `mask`.
bool SetAclEntries(const std::string& path, const std::string& users, const std::string& groups,
                   unsigned mask) {
  // The length 4 is given because the version header holds zero bytes, at which a plain literal
  // would end. The entries follow in the order the kernel demands: owner, named users, owning
  // group, named groups, mask, others. Only the named entries can carry a write right besides the
  // owner's.
  std::string acl = std::string("\x02\0\0\0", 4) + AclEntry(kUserObj, 7) + users +
                    AclEntry(kGroupObj, 5) + groups + AclEntry(kMask, mask) + AclEntry(kOther, 5);
  // Fails where the file system keeps no ACLs; the callers hand that false on, and the test is
  // skipped.
  return ::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
}

// An access ACL that names the user (or, with `tag` kNamedGroup, the group)
// `id` with read and write, under a mask of `mask` (a named entry with write
// is refused whatever the mask says).
bool SetAcl(const std::string& path, unsigned mask, std::uint32_t id = kNobody,
            unsigned tag = kNamedUser) {
  // Rights 6 are read (4) and write (2).
  std::string entry = AclEntry(tag, 6, id);
  // The side is chosen by the tag, since named users must come before the owning group's entry and
  // named groups after it.
  return tag == kNamedGroup ? SetAclEntries(path, "", entry, mask)
                            : SetAclEntries(path, entry, "", mask);
}

// An access ACL of `count` named users in all, only the last of whom may
// write: longer than 64 entries, it no longer fits the rule's buffer.
bool SetLongAcl(const std::string& path, int count) {
  // Ids run upwards from 2000, which keeps the id order SetAclEntries asks for. With a count of 70
  // they are 2000 to 2069, and only 2069 gets rights 6. The four standard entries come on top: 74
  // entries, or 4 + 74 * 8 = 596 bytes. A count of 60 gives 64 entries and 516 bytes.
  std::string named;
  for (int i = 0; i < count; ++i) {
    named += AclEntry(kNamedUser, i + 1 == count ? 6 : 4, 2000 + static_cast<std::uint32_t>(i));
  }
  // A mask of 4 keeps the group write bit of the file's mode clear, since that bit shows the mask
  // once an ACL is set. With write in the mask the walk could meet a Writable fault as well.
  return SetAclEntries(path, named, "", 4);
}

// A temporary directory holding "outer/dist", a small distribution:
// Install.conf, a program below the top and a link inside the tree.
class TreeFixture : public ::testing::Test {
 protected:
  // Builds the tree anew for each test, so a case may damage it freely. It has four entries below
  // the top and 25 bytes of file content (15 in Install.conf, 10 in files/dravik); the limit tests
  // count on these numbers. A failed assertion here keeps the test body from running.
  void SetUp() override {
    // Must be a writable array: mkdtemp puts the final name in place of the X's.
    char name[] = "/tmp/dravik-tree.XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    base_ = name;
    outer_ = base_ + "/outer";
    dist_ = outer_ + "/dist";
    ASSERT_EQ(::mkdir(outer_.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dist_.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dist_ + "/files").c_str(), 0755), 0);
    Write(dist_ + "/Install.conf", "[Install]\ntrue\n");
    Write(dist_ + "/files/dravik", "#!/bin/sh\n", 0755);
    // The target is read from the link's own directory, so "../Install.conf" in "files" is the
    // script at the top.
    ASSERT_EQ(::symlink("../Install.conf", (dist_ + "/files/conf").c_str()), 0);
  }
  // Removes links themselves without following them, so the cases that point at /etc or above the
  // tree leave those places alone. It runs after a skipped test too.
  void TearDown() override { std::filesystem::remove_all(base_); }

  // base_ is the temporary directory, outer_ the directory in it and dist_ the distribution in
  // that. The middle level gives the parent tests two directories of their own to spoil above
  // dist_.
  std::string base_, outer_, dist_;
};

// One row: a single change to the sound tree, and the one problem the walk must then report. The
// name becomes part of the test's name, so it must be unique and made of letters and digits.
struct FaultCase {
  const char* name;
  std::function<bool(const std::string& dist)> prepare;  // false: the fault cannot be made here
  std::string path;
  TreeFault fault;
  std::string text = "";  // the problem's words, when the row is about them
};

// Found by gtest through the type's namespace; without it a failing case would be shown as the raw
// bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class TreeFaultTest : public TreeFixture, public ::testing::WithParamInterface<FaultCase> {};

// Checks both halves of the rule: the fault is found at the right path, and nothing else in the
// tree is refused along with it. The tree has to be made by root or kStarter, or the owner rule
// would refuse every entry.
TEST_P(TreeFaultTest, RefusesTheFaultAndNothingElse) {
  const FaultCase& c = GetParam();
  // A false also comes from a lack of privilege, as when chown or mknod is refused, and leads to
  // the same skip.
  if (!c.prepare(dist_)) GTEST_SKIP() << "the file system here cannot hold this fault";
  TreeRule rule;
  rule.owners = std::vector<uid_t>{kStarter};
  // Small limits, still wide enough for the sound tree and one more entry, so that only the two
  // limit rows reach them.
  rule.maxEntries = 8;
  rule.maxBytes = 4096;
  // The walk goes on after the first problem; otherwise a second, unexpected one would stay
  // hidden.
  std::vector<TreeProblem> problems = WalkDistributionTree(dist_, rule, false);
  // The message is built only on failure, which includes an empty list, hence the guard before
  // reading the first problem.
  ASSERT_EQ(problems.size(), 1u) << (problems.empty() ? "" : problems[0].path);
  EXPECT_EQ(problems[0].path, c.path);
  EXPECT_EQ(problems[0].fault, c.fault);
  if (!c.text.empty()) {
    EXPECT_EQ(problems[0].text, c.text);
  }
}

// Makes a prepare function that sets one mode. It keeps the bare pointer, so `relative` must
// outlive it, as the string literals in the rows do. "." reaches the top itself.
auto chmodAt = [](const char* relative, mode_t mode) {
  return [relative, mode](const std::string& dist) {
    return ::chmod((dist + "/" + relative).c_str(), mode) == 0;
  };
};

// Each row makes its entry sound in every other respect, such as mode 0644 on a FIFO, because a
// second fault would break the count of one. The last argument names each test after its row
// instead of its index.
INSTANTIATE_TEST_SUITE_P(
    EachCondition, TreeFaultTest,
    ::testing::Values(
        FaultCase{"FileBelowTopOthersCanWrite", chmodAt("files/dravik", 0757), "files/dravik",
                  TreeFault::Writable},
        FaultCase{"FileBelowTopGroupCanWrite", chmodAt("files/dravik", 0775), "files/dravik",
                  TreeFault::Writable},
        FaultCase{"DirectoryBelowTopGroupCanWrite", chmodAt("files", 0775), "files",
                  TreeFault::Writable},
        FaultCase{"TopOthersCanWrite", chmodAt(".", 0757), ".", TreeFault::Writable},
        FaultCase{"FileBelowTopOfAnotherUser",
                  [](const std::string& d) {
                    return ::chown((d + "/files/dravik").c_str(), kNobody, 0) == 0;
                  },
                  "files/dravik", TreeFault::NotOwned},
        FaultCase{"LinkOfAnotherUser",
                  [](const std::string& d) {
                    // lchown changes the link itself; chown would follow it and give Install.conf
                    // away, a fault at another path.
                    return ::lchown((d + "/files/conf").c_str(), kNobody, 0) == 0;
                  },
                  "files/conf", TreeFault::NotOwned},
        FaultCase{"AclNamesAWriter",
                  [](const std::string& d) { return SetAcl(d + "/files/dravik", 4); },
                  "files/dravik", TreeFault::AclWritable},
        FaultCase{"AclNamesAGroupWriter",
                  [](const std::string& d) { return SetAcl(d + "/files/dravik", 4, 50, kNamedGroup); },
                  "files/dravik", TreeFault::AclWritable},
        // 70 named users, the last of whom can write: too long to read is
        // taken as granting.
        FaultCase{"AclLongerThan64EntriesWithOneWriter",
                  [](const std::string& d) { return SetLongAcl(d + "/files/dravik", 70); },
                  "files/dravik", TreeFault::AclWritable},
        // 60 named users and the four standard entries fill the buffer
        // exactly: read whole, the writer after every other named user.
        FaultCase{"AclOf64EntriesWithTheWriterLast",
                  [](const std::string& d) { return SetLongAcl(d + "/files/dravik", 60); },
                  "files/dravik", TreeFault::AclWritable},
        FaultCase{"FifoBelowTop",
                  [](const std::string& d) { return ::mkfifo((d + "/files/pipe").c_str(), 0644) == 0; },
                  "files/pipe", TreeFault::SpecialFile, "is a FIFO"},
        FaultCase{"SocketBelowTop", [](const std::string& d) { return MakeSocket(d + "/files/socket"); },
                  "files/socket", TreeFault::SpecialFile, "is a socket"},
        FaultCase{"CharacterDeviceBelowTop",
                  [](const std::string& d) {
                    // Making a device node takes privilege, and without it the row is skipped.
                    // Mode 0644 leaves the kind of the entry as its one fault.
                    return ::mknod((d + "/files/null").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
                  },
                  "files/null", TreeFault::SpecialFile, "is a character device"},
        FaultCase{"BlockDeviceBelowTop",
                  [](const std::string& d) {
                    return ::mknod((d + "/files/disk").c_str(), S_IFBLK | 0644, makedev(7, 0)) == 0;
                  },
                  "files/disk", TreeFault::SpecialFile, "is a block device"},
        // Only the top-level capture file of a run in place is left out.
        FaultCase{"FifoNamedLikeTheCaptureFileBelowTop",
                  [](const std::string& d) { return ::mkfifo((d + "/files/stdout").c_str(), 0644) == 0; },
                  "files/stdout", TreeFault::SpecialFile, "is a FIFO"},
        FaultCase{"AbsoluteLink",
                  [](const std::string& d) {
                    return ::symlink("/etc/passwd", (d + "/files/passwd").c_str()) == 0;
                  },
                  "files/passwd", TreeFault::LinkLeavesTree},
        FaultCase{"LinkClimbingOut",
                  [](const std::string& d) {
                    // From "files" this climbs to the top, then to "outer", and comes back down to
                    // the tree's own Install.conf. Passing above the top is enough to be refused,
                    // even though the end lies inside.
                    return ::symlink("../../dist/Install.conf", (d + "/files/up").c_str()) == 0;
                  },
                  "files/up", TreeFault::LinkLeavesTree},
        FaultCase{"CompanionThatIsALinkInside",
                  [](const std::string& d) {
                    // The target is a regular file inside the tree, so the link rule has nothing
                    // against it; only the stricter rule for companions refuses it.
                    return ::symlink("files/dravik", (d + "/COPYING").c_str()) == 0;
                  },
                  "COPYING", TreeFault::CompanionNotRegular},
        // ip-up.install is run by root itself.
        FaultCase{"SetupScriptThatIsALinkInside",
                  [](const std::string& d) {
                    return ::symlink("files/dravik", (d + "/ip-up.install").c_str()) == 0;
                  },
                  "ip-up.install", TreeFault::CompanionNotRegular},
        FaultCase{"SetupScriptThatIsADirectory",
                  [](const std::string& d) { return ::mkdir((d + "/ip-up.install").c_str(), 0755) == 0; },
                  "ip-up.install", TreeFault::CompanionNotRegular},
        FaultCase{"CompanionThatIsADirectory",
                  [](const std::string& d) { return ::mkdir((d + "/logo.xpm").c_str(), 0755) == 0; },
                  "logo.xpm", TreeFault::CompanionNotRegular},
        FaultCase{"TooManyEntries",
                  [](const std::string& d) {
                    // Six more files make ten entries below the top, over the limit of eight. They
                    // are empty so that the byte limit plays no part. The problem belongs to the
                    // tree as a whole and so is reported at ".".
                    for (int i = 0; i < 6; ++i) Write(d + "/files/f" + std::to_string(i), "");
                    return true;
                  },
                  ".", TreeFault::TooManyEntries},
        FaultCase{"TooManyBytes",
                  [](const std::string& d) {
                    // This file alone would just fit; with the 25 bytes already there the sum is
                    // 4121, over 4096.
                    Write(d + "/files/big", std::string(4096, 'x'));
                    return true;
                  },
                  ".", TreeFault::TooLarge}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// The counterpart of the fault rows: guards against a rule that is too strict, and fixes the order
// in which a visitor sees the entries. Giving a file to kStarter takes root's rights.
TEST_F(TreeFixture, ATreeWithoutFaultsPassesAndIsVisitedWhole) {
  // What may lie in a distribution: a trusted owner's file, root's group
  // without write, a link that stays inside, a capture file of any kind
  // left by a run in place.
  ASSERT_EQ(::chown((dist_ + "/files/dravik").c_str(), kStarter, 0), 0);
  ASSERT_EQ(::mkdir((dist_ + "/files/deep").c_str(), 0750), 0);
  ASSERT_EQ(::symlink("../dravik", (dist_ + "/files/deep/again").c_str()), 0);
  // At any other place this FIFO would be refused for its kind. At the top its name takes it out
  // of the walk, so it must appear neither among the problems nor among the visits.
  ASSERT_EQ(::mkfifo((dist_ + "/stdout").c_str(), 0666), 0);
  std::vector<std::string> visited;
  TreeRule rule;
  rule.owners = std::vector<uid_t>{kStarter};
  std::vector<TreeProblem> problems =
      WalkDistributionTree(dist_, rule, false, [&visited](const TreeEntry& entry) {
        // Links come without a descriptor, so a negative fd tells them apart and their target is
        // recorded in its place.
        visited.push_back(entry.path + (entry.fd >= 0 ? "" : " -> " + entry.linkTarget));
        return std::nullopt;
      });
  EXPECT_TRUE(problems.empty()) << problems[0].path << " " << problems[0].text;
  // Names are ordered by byte, so the capital of "Install.conf" comes before "files". What a
  // directory holds follows it at once: "files/deep/again" is visited before "files/dravik".
  EXPECT_EQ(visited, (std::vector<std::string>{".", "Install.conf", "files", "files/conf -> ../Install.conf",
                                               "files/deep", "files/deep/again -> ../dravik",
                                               "files/dravik"}));
}

// Makes three faults, of which a rule without owners must see two: the file of kNobody passes, the
// writable script and the FIFO do not.
TEST_F(TreeFixture, OwnersAreLeftAloneWithoutAListAndEveryProblemIsNamedUnlessOneIsAsked) {
  ASSERT_EQ(::chown((dist_ + "/files/dravik").c_str(), kNobody, 0), 0);
  ASSERT_EQ(::chmod((dist_ + "/Install.conf").c_str(), 0666), 0);
  ASSERT_EQ(::mkfifo((dist_ + "/files/pipe").c_str(), 0644), 0);
  std::vector<TreeProblem> all = WalkDistributionTree(dist_, TreeRule{}, false);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].path, "Install.conf");
  EXPECT_EQ(all[1].path, "files/pipe");
  // The same tree with stopAtFirst set: the one problem returned must be the first in walk order,
  // not just any of the two.
  std::vector<TreeProblem> first = WalkDistributionTree(dist_, TreeRule{}, true);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].path, "Install.conf");
  EXPECT_EQ(TreeProblemLine(dist_, first[0]),
            "Error: " + dist_ + "/Install.conf can be changed by other users; run chmod go-w " +
                dist_ + "/Install.conf first.");
}

// Entries visited earlier are accepted, so the single problem must carry the path of the refused
// entry and the visitor's own words.
TEST_F(TreeFixture, AVisitorRefusalIsAProblemOfItsEntry) {
  std::vector<TreeProblem> problems =
      WalkDistributionTree(dist_, TreeRule{}, true, [](const TreeEntry& entry) {
        // The type is spelled out because a bare literal and nullopt have no common type for the
        // conditional.
        return entry.path == "files/dravik" ? std::optional<std::string>("cannot be copied")
                                            : std::nullopt;
      });
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].path, "files/dravik");
  EXPECT_EQ(problems[0].text, "cannot be copied");
}

TEST_F(TreeFixture, HoldsExactlyTheByteLimitButNotOneByteMore) {
  struct stat script {}, program {};
  ASSERT_EQ(::stat((dist_ + "/Install.conf").c_str(), &script), 0);
  ASSERT_EQ(::stat((dist_ + "/files/dravik").c_str(), &program), 0);
  TreeRule rule;
  rule.maxBytes = 4096;
  // 4096 - 25 = 4071 bytes are left for the new file. The first walk passes only if directories
  // and the link's target text count for nothing, so the limit is on the content of regular files
  // alone.
  std::size_t rest = rule.maxBytes - static_cast<std::size_t>(script.st_size + program.st_size);
  Write(dist_ + "/files/big", std::string(rest, 'x'));
  EXPECT_TRUE(WalkDistributionTree(dist_, rule, false).empty());
  // The file is replaced, not extended: 4072 bytes now, one over the limit in all.
  Write(dist_ + "/files/big", std::string(rest + 1, 'x'));
  std::vector<TreeProblem> problems = WalkDistributionTree(dist_, rule, false);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].fault, TreeFault::TooLarge);
}

// An entry that turns into a link between the look at it and its opening
// (another process exchanging the two, again and again) is never opened
// through the link: the visitor never sees the file outside.
TEST_F(TreeFixture, AnEntrySwappedForALinkIsNeverOpenedThroughIt) {
  Write(outer_ + "/secret", "outside\n");
  struct stat secret {};
  ASSERT_EQ(::stat((outer_ + "/secret").c_str(), &secret), 0);
  // Resolves from "files" through the top to "outer", where the secret lies beside the
  // distribution.
  ASSERT_EQ(::symlink("../../secret", (dist_ + "/files/swap").c_str()), 0);
  Write(dist_ + "/files/plain", "inside\n");
  std::atomic<bool> stop{false};
  // The exchange is atomic, so both names exist at every moment and only what they stand for
  // changes. The thread uses locals of the test by reference, so it must be joined before they go.
  std::thread swapper([&] {
    while (!stop) {
      ::renameat2(AT_FDCWD, (dist_ + "/files/swap").c_str(), AT_FDCWD,
                  (dist_ + "/files/plain").c_str(), RENAME_EXCHANGE);
    }
  });
  bool reachedOutside = false;
  // The race cannot be forced, so the walk is repeated for three seconds, or until the outside
  // file is reached.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!reachedOutside && std::chrono::steady_clock::now() < until) {
    // The problems returned are of no interest here: the link is refused under whichever name it
    // has at that moment. Only the descriptors handed to the visitor count.
    WalkDistributionTree(dist_, TreeRule{}, false, [&](const TreeEntry& entry) {
      struct stat opened {};
      // The file is known by inode and device, as its name says nothing while the two entries
      // trade places.
      if (entry.fd >= 0 && ::fstat(entry.fd, &opened) == 0 && opened.st_ino == secret.st_ino &&
          opened.st_dev == secret.st_dev) {
        reachedOutside = true;
      }
      return std::nullopt;
    });
  }
  // Must come before the join, or the swapper would loop forever. No ASSERT may stand between the
  // thread's start and its join: returning early would destroy a running thread and end the
  // program.
  stop = true;
  swapper.join();
  EXPECT_FALSE(reachedOutside);
}

// ------------------------------------------------ trusted owners

struct OwnersCase {
  // One row: the two sources of the starting user's id and the exact list expected from them. An
  // empty list means that nobody besides root is trusted.
  const char* name;
  std::vector<std::string> environment;
  const char* loginUid;  // the content of the login uid file
  std::vector<uid_t> owners;
};

void PrintTo(const OwnersCase& c, std::ostream* out) { *out << c.name; }

class TrustedOwnersTest : public TreeFixture, public ::testing::WithParamInterface<OwnersCase> {};

TEST_P(TrustedOwnersTest, TrustsTheUserWhoStartedTheInstaller) {
  const OwnersCase& c = GetParam();
  std::string loginUid = base_ + "/loginuid";
  Write(loginUid, c.loginUid);
  // The function takes pointers to writable text, while the row is constant, so the strings are
  // copied. The pointers stay valid because `entries` is not changed after they are taken.
  std::vector<std::string> entries = c.environment;
  std::vector<char*> environment;
  for (std::string& entry : entries) environment.push_back(entry.data());
  // An environment ends with a null pointer, which is how its reader knows where to stop.
  environment.push_back(nullptr);
  EXPECT_EQ(TrustedOwners(environment.data(), loginUid.c_str()), c.owners);
}

// SUDO_UID wins when it is a valid id; a bad one falls back to the login uid and not to an empty
// list. "10a0" must be refused as a whole, not read as 10. 4294967295 is the largest 32-bit value,
// uid_t's -1, which marks an unset id and so names no user.
INSTANTIATE_TEST_SUITE_P(
    EachSource, TrustedOwnersTest,
    ::testing::Values(
        OwnersCase{"SudoUidBeforeTheLoginUid", {"HOME=/root", "SUDO_UID=1000"}, "2000", {1000}},
        OwnersCase{"LoginUidWithoutSudo", {"HOME=/root"}, "2000", {2000}},
        OwnersCase{"LoginUidWhenSudoUidIsNoNumber", {"SUDO_UID=10a0"}, "2000", {2000}},
        OwnersCase{"LoginUidWhenSudoUidIsNoUser", {"SUDO_UID=4294967295"}, "2000", {2000}},
        OwnersCase{"NobodyWhenTheLoginUidIsUnset", {}, "4294967295", {}},
        OwnersCase{"NobodyWhenTheLoginUidIsNoNumber", {}, "-1", {}}),
    [](const ::testing::TestParamInfo<OwnersCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------ links followed whole

// Links are judged by where they lead when followed to the end, through
// every other link on the way, with the top as the root.
struct LinkCase {
  // Links are made in the order given, and a target need not exist, so loops and dangling links
  // can be written down directly.
  const char* name;
  std::vector<std::pair<std::string, std::string>> links;  // path in the tree, target
  std::vector<std::string> problems;  // "path: text", in walk order
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }

class LinkChainTest : public TreeFixture, public ::testing::WithParamInterface<LinkCase> {};

// Adds to the fixture's tree what the rows refer to: a directory "sub", and a capture file at the
// top, which the walk leaves out but a link can still point at.
TEST_P(LinkChainTest, RefusesEveryLinkThatEndsOutsideOrNowhere) {
  const LinkCase& c = GetParam();
  ASSERT_EQ(::mkdir((dist_ + "/sub").c_str(), 0755), 0);
  Write(dist_ + "/stdout", "left by a run in place\n");
  for (const auto& [path, target] : c.links) {
    ASSERT_EQ(::symlink(target.c_str(), (dist_ + "/" + path).c_str()), 0) << path;
  }
  std::vector<std::string> found;
  // Owners are left out of the rule, and the walk does not stop early, so the row's list must
  // match every problem, in order.
  for (const TreeProblem& problem : WalkDistributionTree(dist_, TreeRule{}, false)) {
    found.push_back(problem.path + ": " + problem.text);
  }
  EXPECT_EQ(found, c.problems);
}

// These three texts repeat the walk's own wording and start with the separator, so a row only puts
// the path in front. A change of wording there must be made here too.
const std::string kOut = ": is a symbolic link that leads out of the distribution";
const std::string kNowhere =
    ": is a symbolic link that leads to no file or directory of the distribution";
const std::string kTooMany = ": is a symbolic link that leads through more than 40 links";

// Links l1 .. l<count>, each to the one before it, l1 to Install.conf.
std::vector<std::pair<std::string, std::string>> LinkChain(int count) {
  std::vector<std::pair<std::string, std::string>> links{{"l01", "Install.conf"}};
  // Numbers below ten get a zero, so the names match "l01" and sort in the order of the chain.
  auto name = [](int i) { return std::string(i < 10 ? "l0" : "l") + std::to_string(i); };
  for (int i = 2; i <= count; ++i) links.emplace_back(name(i), name(i - 1));
  return links;
}

// Cutting ".." out of the text is not enough. In the first row "sub/up/.." reads like "sub", but
// sub/up leads to the top, and the ".." after it leaves the tree. Likewise
// "Install.conf/../files/dravik" reads like a file that exists, yet goes through a file as if it
// were a directory. The loop has no end of its own and is refused by the limit on links. In the
// chains the starting link counts: l40 follows 40 links and passes, l41 follows 41.
INSTANTIATE_TEST_SUITE_P(
    Chains, LinkChainTest,
    ::testing::Values(
        // Each alone stays inside; together they lead to the top's parent.
        LinkCase{"TwoLinksThatClimbOutTogether", {{"sub/up", ".."}, {"x", "sub/up/.."}}, {"x" + kOut}},
        LinkCase{"TwoLinksThatClimbOutOnlyDeeper",
                 {{"sub/up", ".."}, {"files/x", "../sub/up/../files/../.."}},
                 {"files/x" + kOut}},
        LinkCase{"ChainThroughADirectoryLinkThatStaysInside",
                 {{"sub/up", ".."}, {"sub/conf", "up/files/conf"}, {"here", "sub/up/files"}},
                 {}},
        LinkCase{"LinkToALinkToAnAbsolutePath",
                 {{"sub/etc", "/etc"}, {"passwd", "sub/etc/passwd"}},
                 {"passwd" + kOut, "sub/etc" + kOut}},
        LinkCase{"LinkToNothing", {{"missing", "files/none"}}, {"missing" + kNowhere}},
        LinkCase{"LinkThroughAFileAsIfADirectory",
                 {{"notdir", "Install.conf/../files/dravik"}},
                 {"notdir" + kNowhere}},
        LinkCase{"LinkToAFileWithATrailingSlash", {{"slash", "Install.conf/"}}, {"slash" + kNowhere}},
        LinkCase{"LinkToTheCaptureFileOfARunInPlace", {{"capture", "files/../stdout"}},
                 {"capture" + kNowhere}},
        LinkCase{"LinkToTheTopAndToADirectory", {{"top", "."}, {"sub/files", "../files/"}}, {}},
        LinkCase{"TwoLinksInALoop", {{"a", "b"}, {"b", "a"}}, {"a" + kTooMany, "b" + kTooMany}},
        // The kernel follows 40 links in one path, and so does the rule.
        LinkCase{"FortyLinksInARow", LinkChain(40), {}},
        LinkCase{"FortyOneLinksInARow", LinkChain(41), {"l41" + kTooMany}}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------ directories above

struct ParentCase {
  // One row: a change to a directory above the distribution, and the start of the complaint it
  // must bring, if any.
  const char* name;
  std::function<bool(const std::string& outer)> prepare;
  const char* refusal;  // what the line says of the refused directory, empty when accepted
  bool above = false;   // the refused directory is the one above "outer"
};

void PrintTo(const ParentCase& c, std::ostream* out) { *out << c.name; }

class ParentTest : public TreeFixture, public ::testing::WithParamInterface<ParentCase> {};

// The check climbs on through /tmp to "/", so the accepted rows also need those to pass: /tmp as a
// sticky directory of root's.
TEST_P(ParentTest, RefusesAParentThatSomeoneElseCanChange) {
  const ParentCase& c = GetParam();
  if (!c.prepare(outer_)) GTEST_SKIP() << "the file system here cannot hold this case";
  std::optional<std::string> problem = CheckParentDirectories(dist_, {kStarter});
  if (std::string(c.refusal).empty()) {
    EXPECT_FALSE(problem) << *problem;
  } else {
    ASSERT_TRUE(problem);
    const std::string& refused = c.above ? base_ : outer_;
    // Searching backwards from position 0 can match only at the start, so this compares the
    // beginning of the line: the refused directory, the reason and what could be replaced. The
    // rest of the line is left open.
    EXPECT_EQ(problem->rfind("Error: " + refused + " " + c.refusal + ", who could replace " + dist_, 0),
              0u)
        << *problem;
  }
}

// The mode is set last, so it stands exactly as given, special bits included, whatever the change
// of owner does to them.
auto chmodOwn = [](mode_t mode, gid_t group) {
  return [mode, group](const std::string& outer) {
    return ::chown(outer.c_str(), 0, group) == 0 && ::chmod(outer.c_str(), mode) == 0;
  };
};

// The write rows come in pairs, with and without the sticky bit, to show that it excuses writers
// but not a foreign owner. Group write is accepted for group 0 and refused for group 50. In the
// ACL rows a mask of 7 sets the group write bit of the mode too, and the line must still blame the
// ACL.
INSTANTIATE_TEST_SUITE_P(
    EachCondition, ParentTest,
    ::testing::Values(
        ParentCase{"RootsOwn", chmodOwn(0755, 0), ""},
        ParentCase{"OthersCanWrite", chmodOwn(0757, 0), "can be changed by other users"},
        ParentCase{"OthersCanWriteButSticky", chmodOwn(01757, 0), ""},
        // Debian's /usr/local: root:staff 2775.
        ParentCase{"StaffCanWrite", chmodOwn(02775, 50), "can be changed by the members of group 50"},
        ParentCase{"StaffCanWriteButSticky", chmodOwn(03775, 50), ""},
        ParentCase{"RootsGroupCanWrite", chmodOwn(0775, 0), ""},
        ParentCase{"AclNamesAWriter",
                   [](const std::string& outer) { return SetAcl(outer, 7); },
                   "can be changed by another user or group through its ACL"},
        ParentCase{"OfAnotherUser",
                   [](const std::string& outer) { return ::chown(outer.c_str(), kNobody, 0) == 0; },
                   "belongs to user 65534"},
        ParentCase{"AclNamesAGroupWriter",
                   [](const std::string& outer) { return SetAcl(outer, 7, 50, kNamedGroup); },
                   "can be changed by another user or group through its ACL"},
        // Sticky keeps others from renaming what is not theirs, but the
        // directory's owner still can.
        ParentCase{"StickyButOfAnotherUser",
                   [](const std::string& outer) {
                     return ::chown(outer.c_str(), kNobody, 0) == 0 && ::chmod(outer.c_str(), 01757) == 0;
                   },
                   "belongs to user 65534"},
        // Every directory up to "/" counts, not only the closest.
        ParentCase{"AboveTheClosestOthersCanWrite",
                   [](const std::string& outer) {
                     // Cutting at the last slash gives the temporary directory itself. "outer"
                     // stays sound, so a check of the closest parent alone would miss this.
                     return ::chmod(outer.substr(0, outer.rfind('/')).c_str(), 0757) == 0;
                   },
                   "can be changed by other users", true},
        ParentCase{"AboveTheClosestOfAnotherUser",
                   [](const std::string& outer) {
                     return ::chown(outer.substr(0, outer.rfind('/')).c_str(), kNobody, 0) == 0;
                   },
                   "belongs to user 65534", true},
        ParentCase{"OfTheUserWhoStarted",
                   [](const std::string& outer) { return ::chown(outer.c_str(), kStarter, 0) == 0; },
                   ""}),
    [](const ::testing::TestParamInfo<ParentCase>& info) { return std::string(info.param.name); });

}  // namespace
