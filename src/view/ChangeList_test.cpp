/*
 * Checks how the two layers of an overlay are compared and how the result is put into text. The
 * fixture makes a lower and an upper tree in a temporary directory, a test fills both, and Lines()
 * runs CollectChanges over the pair and returns the text of FormatChange for the test to compare.
 * These tests are skipped without root. The others pass hand-made values straight to the
 * formatters and need neither root nor files.
 */
#include "view/ChangeList.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <linux/fs.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A lower and an upper directory laid out by hand as an overlay leaves them:
// whiteouts are character devices 0/0, an opaque directory carries
// trusted.overlay.opaque=y. Both need root.
class ChangeListTest : public ::testing::Test {
 protected:
  // GTEST_SKIP and a failed ASSERT return from here and keep the test body from running, but
  // TearDown still runs.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "whiteouts and trusted attributes need root";
    char name[] = "/tmp/dravik-changes.XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    root_ = name;
    ASSERT_EQ(::mkdir((root_ + "/lower").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root_ + "/upper").c_str(), 0755), 0);
  }
  void TearDown() override {
    if (!root_.empty()) std::system(("rm -rf '" + root_ + "'").c_str());
  }

  // Paths are relative to root_ and their parent directory has to exist. The chmod sets the exact
  // bits, since the stream creates the file with a mode cut by the umask and cannot ask for 04755.
  void File(const std::string& path, const std::string& content, mode_t mode = 0644) {
    std::ofstream(root_ + "/" + path, std::ios::binary) << content;
    ASSERT_EQ(::chmod((root_ + "/" + path).c_str(), mode), 0);
  }
  void Dir(const std::string& path, mode_t mode = 0755) {
    ASSERT_EQ(::mkdir((root_ + "/" + path).c_str(), mode), 0);
    ASSERT_EQ(::chmod((root_ + "/" + path).c_str(), mode), 0);
  }
  void Link(const std::string& path, const std::string& target) {
    ASSERT_EQ(::symlink(target.c_str(), (root_ + "/" + path).c_str()), 0);
  }
  void Whiteout(const std::string& path) {
    ASSERT_EQ(::mknod((root_ + "/" + path).c_str(), S_IFCHR | 0000, makedev(0, 0)), 0);
  }
  void Opaque(const std::string& path) {
    ASSERT_EQ(::setxattr((root_ + "/" + path).c_str(), "trusted.overlay.opaque", "y", 1, 0), 0);
  }

  std::vector<std::string> Lines(bool withDiffs = false) {
    // An O_PATH descriptor cannot be read or listed; it only serves as the start of lookups, so
    // CollectChanges has to open anew what it reads of the lower tree.
    int lower = ::open((root_ + "/lower").c_str(), O_PATH | O_DIRECTORY);
    int upper = ::open((root_ + "/upper").c_str(), O_RDONLY | O_DIRECTORY);
    std::vector<std::string> errors;
    std::vector<Change> changes = CollectChanges({{"/usr", lower, upper}}, withDiffs, errors);
    ::close(lower);
    ::close(upper);
    // front() is evaluated only when the check fails, so there is an error to show.
    EXPECT_TRUE(errors.empty()) << errors.front();
    std::vector<std::string> lines;
    for (const Change& change : changes) {
      lines.push_back(FormatChange(change));
      if (!change.diff.empty()) lines.push_back(change.diff);
    }
    return lines;
  }

  // Empty until mkdtemp has succeeded, which keeps TearDown from running rm for a directory that
  // was never made.
  std::string root_;
};

}  // namespace

TEST_F(ChangeListTest, EveryKindOfChange) {
  Dir("lower/a");
  File("lower/a/config", "old\n");
  File("lower/a/same", "unchanged\n");
  File("lower/a/program", "#!/bin/sh\n", 0755);
  Link("lower/a/link", "target-1");
  File("lower/gone", "12345");
  Dir("lower/tree");
  File("lower/tree/x", "x");
  Dir("lower/tree/sub");
  File("lower/tree/sub/y", "y");
  Dir("lower/replaced");
  File("lower/replaced/kept", "k");
  File("lower/replaced/dropped", "d");
  File("lower/kind", "was a file");

  Dir("upper/a");
  File("upper/a/config", "new\n");
  File("upper/a/same", "unchanged\n");  // only copied up
  File("upper/a/program", "#!/bin/sh\n", 04755);
  Link("upper/a/link", "target-2");
  File("upper/a/added", "abc");
  Whiteout("upper/gone");
  // One whiteout hides a whole lower tree and must yield four removals: tree, sub, sub/y and x.
  Whiteout("upper/tree");
  Dir("upper/replaced");
  Opaque("upper/replaced");
  // The opaque mark hides both lower files. This one is back with equal content and mode, so only
  // dropped counts as removed.
  File("upper/replaced/kept", "k");
  Dir("upper/kind");
  Opaque("upper/kind");

  const std::vector<std::string> expected = {
      "added /usr/a/added (file, 0644, root:root, 3 bytes)",
      "changed /usr/a/config (file, 0644, root:root, 4 bytes): content",
      "changed /usr/a/link (symbolic link -> target-2, root:root): link target target-1 -> target-2",
      "changed /usr/a/program (file, 4755, root:root, 10 bytes): mode 0755 -> 4755",
      "removed /usr/gone (file, 0644, root:root, 5 bytes)",
      "changed /usr/kind (directory, 0755, root:root): kind file -> directory",
      "removed /usr/replaced/dropped (file, 0644, root:root, 1 bytes)",
      "removed /usr/tree (directory, 0755, root:root)",
      "removed /usr/tree/sub (directory, 0755, root:root)",
      "removed /usr/tree/sub/y (file, 0644, root:root, 1 bytes)",
      "removed /usr/tree/x (file, 0644, root:root, 1 bytes)",
  };
  EXPECT_EQ(Lines(), expected);
}

// A directory inside an opaque one hides the lower directory of its name.
TEST_F(ChangeListTest, OpaqueParentHidesLowerSubdirectories) {
  Dir("lower/d");
  Dir("lower/d/sub");
  File("lower/d/sub/old", "o");
  Dir("upper/d");
  Opaque("upper/d");
  // sub has no opaque mark of its own, so old is reported only if the mark of d carries down. Both
  // directories have equal modes in the two layers and get no line.
  Dir("upper/d/sub");
  File("upper/d/sub/new", "n");
  const std::vector<std::string> expected = {
      "added /usr/d/sub/new (file, 0644, root:root, 1 bytes)",
      "removed /usr/d/sub/old (file, 0644, root:root, 1 bytes)",
  };
  EXPECT_EQ(Lines(), expected);
}

TEST_F(ChangeListTest, OwnerAndAttributesAndDiff) {
  // Both versions are 4 bytes long, so comparing sizes would not find the change.
  File("lower/owned", "a\nb\n");
  File("upper/owned", "a\nc\n");
  ASSERT_EQ(::chown((root_ + "/upper/owned").c_str(), 1, 1), 0);
  File("lower/capable", "bin");
  File("upper/capable", "bin");
  ASSERT_EQ(::setxattr((root_ + "/upper/capable").c_str(), "user.dravik", "1", 1, 0), 0);
  std::vector<std::string> lines = Lines(true);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "changed /usr/capable (file, 0644, root:root, 3 bytes, attribute user.dravik (1 byte)): "
            "attribute user.dravik added (1 byte)");
  // rfind from position 0 tests for a prefix. The names shown for the IDs 1:1 depend on the
  // system's user database, so the line is checked in pieces around them.
  EXPECT_EQ(lines[1].rfind("changed /usr/owned (file, 0644, ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("4 bytes): owner root:root -> "), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find(", content"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "--- /usr/owned (before)\n+++ /usr/owned (after)\n@@ -1,2 +1,2 @@\n a\n-b\n+c\n");
}

// The mount's own root directory counts too.
TEST_F(ChangeListTest, ModeOfTheMountRoot) {
  // SetUp asked for 0755 on both roots, and the expected old mode needs a umask that leaves that
  // whole. The path is the mount point without a slash after it.
  ASSERT_EQ(::chmod((root_ + "/upper").c_str(), 01777), 0);
  const std::vector<std::string> expected = {
      "changed /usr (directory, 1777, root:root): mode 0755 -> 1777",
  };
  EXPECT_EQ(Lines(), expected);
}

TEST(ChangeListFormat, PrintablePathEscapesWhatSteersATerminal) {
  // An escaped byte is a backslash and three octal digits: newline, 10, gives \012. The fixed
  // width keeps \2336n readable as one byte followed by 6n. The literal is split before 6n because
  // a \x escape takes in every hex digit that follows it.
  const struct {
    std::string path, shown;
  } cases[] = {
      {"/a b/c", "/a b/c"},
      {"/a\nb\\c", "/a\\012b\\134c"},
      {"/x\x1b[2J\x7f", "/x\\033[2J\\177"},
      // C1 controls in UTF-8: the first, U+009B (CSI) and the last.
      {"/\xc2\x80/\xc2\x9b" "6n/\xc2\x9f", "/\\302\\200/\\302\\2336n/\\302\\237"},
      // Printable letters beyond ASCII stay: U+00A0, é, €, U+1F600.
      {"/\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "/\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      // Not UTF-8: a lone C1 byte, a cut sequence, an overlong slash, a
      // surrogate, a code point above U+10FFFF, a stray continuation byte.
      {"/\x9b", "/\\233"},
      {"/\xe2\x82", "/\\342\\202"},
      {"/\xc0\xaf", "/\\300\\257"},
      {"/\xed\xa0\x80", "/\\355\\240\\200"},
      {"/\xf4\x90\x80\x80", "/\\364\\220\\200\\200"},
      {"/\x80z", "/\\200z"},
  };
  for (const auto& c : cases) EXPECT_EQ(PrintablePath(c.path), c.shown) << c.shown;
}

namespace {

// A security.capability value as the kernel stores it (little-endian words).
std::string CapabilityValue(std::uint32_t magic, std::vector<std::uint32_t> words) {
  std::string value;
  // The magic word goes first, and each word is written low byte first: 0x02000001 becomes 01 00
  // 00 02. In version 2 the words are permitted and inheritable for capabilities 0 to 31, then the
  // same pair for those from 32 up.
  words.insert(words.begin(), magic);
  for (std::uint32_t word : words) {
    for (int i = 0; i < 4; ++i) value += static_cast<char>((word >> (8 * i)) & 0xff);
  }
  return value;
}

std::string AclValue(const std::vector<std::array<std::uint32_t, 3>>& entries) {
  // Borrowed for the four-byte version word. Each entry then adds eight bytes, two for the tag,
  // two for the permissions and four for the ID: {16, 6, 0} becomes 10 00 06 00 00 00 00 00.
  std::string value = CapabilityValue(2, {});
  for (const auto& [tag, permissions, id] : entries) {
    value += static_cast<char>(tag & 0xff);
    value += static_cast<char>(tag >> 8);
    value += static_cast<char>(permissions);
    value += '\0';
    for (int i = 0; i < 4; ++i) value += static_cast<char>((id >> (8 * i)) & 0xff);
  }
  return value;
}

}  // namespace

TEST(ChangeListFormat, CapabilitiesInGetcapsForm) {
  const std::uint32_t setuid = 1u << 7, netAdmin = 1u << 12, netRaw = 1u << 13;
  // Effective is a single flag, the lowest bit of the magic word, and applies to permitted and
  // inheritable alike. So an inheritable cap_net_raw counts 4 + 1 = 5 and a permitted cap_setuid 2
  // + 1 = 3, which puts ei before ep. In the row with most bits set, 31 + 9 = 40 capabilities
  // share ep; that becomes the base, and cap_setuid is taken off it.
  const struct {
    std::string value, shown;
  } cases[] = {
      // Version 2, effective: the same letters group the names.
      {CapabilityValue(0x02000001, {setuid | netAdmin, 0, 0, 0}), "cap_setuid,cap_net_admin=ep"},
      {CapabilityValue(0x02000000, {netRaw, 0, 0, 0}), "cap_net_raw=p"},
      // Several combinations, highest first (inheritable 4, permitted 2,
      // effective 1), the first with "=", the others added with "+".
      {CapabilityValue(0x02000001, {setuid | netAdmin, netRaw, 0, 0}), "cap_net_raw=ei cap_setuid,cap_net_admin+ep"},
      {CapabilityValue(0x02000000, {netRaw, setuid, 0, 0}), "cap_setuid=i cap_net_raw+p"},
      // Most capabilities set: they are the base, the others differ from it.
      {CapabilityValue(0x02000001, {~0u & ~setuid, 0, 0x1ff, 0}), "=ep cap_setuid-ep"},
      // A capability of the second word (cap_bpf is 39), and an unnamed one.
      {CapabilityValue(0x02000001, {0, 0, (1u << 7) | (1u << 20), 0}), "cap_bpf,52=ep"},
      // Version 3 names the owner of the user namespace that set it.
      {CapabilityValue(0x03000001, {setuid, 0, 0, 0, 1000}), "cap_setuid=ep [rootid=1000]"},
      {CapabilityValue(0x03000001, {setuid, 0, 0, 0, 0}), "cap_setuid=ep"},
      // Version 1, one word.
      {CapabilityValue(0x01000001, {netAdmin, 0}), "cap_net_admin=ep"},
      // Not a value the kernel writes: shown as unreadable.
      {CapabilityValue(0x02000001, {setuid}), ""},
      {CapabilityValue(0x05000001, {setuid, 0, 0, 0}), ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CapabilityText(c.value), c.shown) << c.shown;
}

TEST(ChangeListFormat, AclsInGetfaclsShortForm) {
  // Tags: owner 1, named user 2, owning group 4, named group 8, mask 16, other 32.
  const std::string withMask = AclValue({{1, 7, 0}, {2, 6, 0}, {4, 4, 0}, {8, 5, 0}, {16, 6, 0}, {32, 0, 0}});
  EXPECT_EQ(AclText(withMask, false), "user::rwx,user:root:rw-,group::r--,group:root:r-x,mask::rw-,other::---");
  // With a mask present, the group bits of the mode show the mask, so the owning group's entry
  // cannot be read from the mode and stays in the list.
  EXPECT_EQ(AclText(withMask, true), "user:root:rw-,group::r--,group:root:r-x,mask::rw-");
  const std::string plain = AclValue({{1, 7, 0}, {4, 5, 0}, {32, 1, 0}});
  EXPECT_EQ(AclText(plain, false), "user::rwx,group::r-x,other::--x");
  EXPECT_EQ(AclText(plain, true), "");
  EXPECT_EQ(AclText(AclValue({{64, 7, 0}}), false), "");  // an unknown tag
  // The value has 4 + 6 * 8 = 52 bytes; with one missing, the whole value is refused, not just its
  // last entry.
  EXPECT_EQ(AclText(withMask.substr(0, withMask.size() - 1), false), "");
}

TEST(ChangeListFormat, FlagsInLsattrsOrder) {
  EXPECT_EQ(FlagLetters(0), "");
  EXPECT_EQ(FlagLetters(FS_APPEND_FL | FS_IMMUTABLE_FL | FS_NODUMP_FL), "iad");
  EXPECT_EQ(FlagLetters(FS_NOCOW_FL | FS_SECRM_FL | FS_EXTENT_FL), "seC");
}

// Capabilities, ACLs, other attributes and flags of an added file are in
// its line; a change of one of them is named with both values.
TEST_F(ChangeListTest, CapabilitiesAclsAttributesAndFlags) {
  const std::string capabilities = CapabilityValue(0x02000001, {(1u << 7) | (1u << 12), 0, 0, 0});
  File("lower/pppd", "bin", 0755);
  File("upper/pppd", "bin", 0755);
  // This has to follow File(), because the kernel drops security.capability when a file is
  // written.
  ASSERT_EQ(::setxattr((root_ + "/upper/pppd").c_str(), "security.capability", capabilities.data(),
                       capabilities.size(), 0), 0);
  File("upper/new", "abc");
  ASSERT_EQ(::setxattr((root_ + "/upper/new").c_str(), "security.capability", capabilities.data(),
                       capabilities.size(), 0), 0);
  ASSERT_EQ(::setxattr((root_ + "/upper/new").c_str(), "user.origin", "vendor", 6, 0), 0);
  // The overlay keeps these flags in an attribute instead of on the upper inode. They must read as
  // flags, with the attribute itself not listed, and rm can still delete the file.
  ASSERT_EQ(::setxattr((root_ + "/upper/new").c_str(), "trusted.overlay.protattr", "ia", 2, 0), 0);
  File("lower/tagged", "t");
  ASSERT_EQ(::setxattr((root_ + "/lower/tagged").c_str(), "user.a", "1", 1, 0), 0);
  ASSERT_EQ(::setxattr((root_ + "/lower/tagged").c_str(), "user.b", "1", 1, 0), 0);
  File("upper/tagged", "t");
  ASSERT_EQ(::setxattr((root_ + "/upper/tagged").c_str(), "user.a", "22", 2, 0), 0);
  ASSERT_EQ(::setxattr((root_ + "/upper/tagged").c_str(), "user.c", "", 0, 0), 0);
  // For tagged, the attributes the upper file has come first, by name (a, c), then the one it lost
  // (b).
  const std::vector<std::string> expected = {
      "added /usr/new (file, 0644, root:root, 3 bytes, capabilities cap_setuid,cap_net_admin=ep, "
      "attribute user.origin (6 bytes), flags ia)",
      "changed /usr/pppd (file, 0755, root:root, 3 bytes, capabilities cap_setuid,cap_net_admin=ep): "
      "capabilities none -> cap_setuid,cap_net_admin=ep",
      "changed /usr/tagged (file, 0644, root:root, 1 bytes, attribute user.a (2 bytes), attribute user.c (0 bytes)): "
      "attribute user.a changed (1 byte -> 2 bytes), attribute user.c added (0 bytes), attribute user.b removed",
  };
  EXPECT_EQ(Lines(), expected);
}
