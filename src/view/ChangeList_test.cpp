#include "view/ChangeList.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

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
    int lower = ::open((root_ + "/lower").c_str(), O_PATH | O_DIRECTORY);
    int upper = ::open((root_ + "/upper").c_str(), O_RDONLY | O_DIRECTORY);
    std::vector<std::string> errors;
    std::vector<Change> changes = CollectChanges({{"/usr", lower, upper}}, withDiffs, errors);
    ::close(lower);
    ::close(upper);
    EXPECT_TRUE(errors.empty()) << errors.front();
    std::vector<std::string> lines;
    for (const Change& change : changes) {
      lines.push_back(FormatChange(change));
      if (!change.diff.empty()) lines.push_back(change.diff);
    }
    return lines;
  }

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
  Whiteout("upper/tree");
  Dir("upper/replaced");
  Opaque("upper/replaced");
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
  Dir("upper/d/sub");
  File("upper/d/sub/new", "n");
  const std::vector<std::string> expected = {
      "added /usr/d/sub/new (file, 0644, root:root, 1 bytes)",
      "removed /usr/d/sub/old (file, 0644, root:root, 1 bytes)",
  };
  EXPECT_EQ(Lines(), expected);
}

TEST_F(ChangeListTest, OwnerAndAttributesAndDiff) {
  File("lower/owned", "a\nb\n");
  File("upper/owned", "a\nc\n");
  ASSERT_EQ(::chown((root_ + "/upper/owned").c_str(), 1, 1), 0);
  File("lower/capable", "bin");
  File("upper/capable", "bin");
  ASSERT_EQ(::setxattr((root_ + "/upper/capable").c_str(), "user.dravik", "1", 1, 0), 0);
  std::vector<std::string> lines = Lines(true);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "changed /usr/capable (file, 0644, root:root, 3 bytes): extended attributes");
  EXPECT_EQ(lines[1].rfind("changed /usr/owned (file, 0644, ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("4 bytes): owner root:root -> "), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find(", content"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "--- /usr/owned (before)\n+++ /usr/owned (after)\n@@ -1,2 +1,2 @@\n a\n-b\n+c\n");
}

// The mount's own root directory counts too.
TEST_F(ChangeListTest, ModeOfTheMountRoot) {
  ASSERT_EQ(::chmod((root_ + "/upper").c_str(), 01777), 0);
  const std::vector<std::string> expected = {
      "changed /usr (directory, 1777, root:root): mode 0755 -> 1777",
  };
  EXPECT_EQ(Lines(), expected);
}

TEST(ChangeListFormat, PrintablePathEscapesLineBreakers) {
  EXPECT_EQ(PrintablePath("/a b/c"), "/a b/c");
  EXPECT_EQ(PrintablePath("/a\nb\\c"), "/a\\012b\\134c");
}
