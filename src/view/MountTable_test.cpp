#include "view/MountTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A mount table in the kernel's form, as a system with separate /home and
// /boot, a read-only mount, kernel file systems and a mount covered by a
// later one on the same path.
const char* const kTable =
    "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
    "23 28 0:22 / /sys rw,relatime - sysfs sysfs rw\n"
    "24 28 0:6 / /dev rw,relatime - devtmpfs devtmpfs rw,size=10k\n"
    "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
    "29 28 0:26 / /mnt/cd ro,nosuid,nodev,relatime - iso9660 /dev/sr0 ro\n"
    "30 28 8:2 / /home rw,nosuid,relatime - ext4 /dev/sda2 rw\n"
    "31 28 8:1 / /boot rw,relatime - vfat /dev/sda1 rw\n"
    "32 22 0:40 / /proc/sys/fs/binfmt_misc rw - binfmt_misc binfmt_misc rw\n"
    "33 28 0:41 / /srv/with\\040space rw - tmpfs tmpfs rw\n"
    "34 28 0:42 / /run rw,nosuid - tmpfs tmpfs rw\n"
    "35 28 0:43 / /run rw,nosuid,noexec - tmpfs tmpfs rw\n"
    "36 24 0:25 / /dev/pts rw - devpts devpts rw\n"
    "38 24 0:45 / /dev/shm rw,nosuid,nodev - tmpfs tmpfs rw\n"
    "39 24 0:46 / /dev/mqueue rw - mqueue mqueue rw\n"
    "40 24 0:47 / /dev/hugepages rw - hugetlbfs hugetlbfs rw\n"
    "41 23 0:48 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n"
    "garbage line\n"
    "37 28 0:44 / /media/old rw - ext4 /dev/sdb1 ro\n";

}  // namespace

TEST(MountTable, ParsesFieldsAndUnescapesPaths) {
  std::vector<MountEntry> mounts = ParseMountInfo(kTable);
  ASSERT_EQ(mounts.size(), 17u);  // the garbage line is skipped
  EXPECT_EQ(mounts[4].id, 29);
  EXPECT_EQ(mounts[4].parentId, 28);
  EXPECT_EQ(mounts[4].mountPoint, "/mnt/cd");
  EXPECT_EQ(mounts[4].fsType, "iso9660");
  EXPECT_EQ(mounts[4].source, "/dev/sr0");
  EXPECT_TRUE(mounts[4].ReadOnly());
  EXPECT_TRUE(mounts[4].HasMountOption("nosuid"));
  EXPECT_FALSE(mounts[4].HasMountOption("suid"));
  EXPECT_EQ(mounts[8].mountPoint, "/srv/with space");
  // Read-only in the file system's own options only.
  EXPECT_TRUE(mounts[16].ReadOnly());
  EXPECT_FALSE(mounts[5].ReadOnly());
}

TEST(MountTable, PlanOverlaysWritableMountsBindsTheRestParentsFirst) {
  std::vector<ViewMount> plan = PlanView(ParseMountInfo(kTable));
  std::vector<std::string> got;
  for (const ViewMount& view : plan) {
    std::string kind = view.kind == ViewKind::Overlay ? " overlay" : " bind";
    if (view.readOnly) kind += " read-only";
    if (view.noDevices) kind += " without devices";
    got.push_back(view.mount.mountPoint + kind);
  }
  // The message queues are left out: the view mounts its own.
  const std::vector<std::string> expected = {
      "/ overlay",
      "/sys bind read-only",
      "/dev overlay without devices",
      "/home overlay",
      "/boot overlay",
      "/run overlay",
      "/mnt/cd bind read-only",
      "/srv/with space overlay",
      "/dev/pts bind",
      "/dev/shm overlay",
      "/dev/hugepages bind read-only",
      "/media/old bind read-only",
      "/sys/fs/cgroup bind read-only",
  };
  EXPECT_EQ(got, expected);
  // Of the two mounts on /run the later, visible one is kept.
  for (const ViewMount& view : plan) {
    if (view.mount.mountPoint == "/run") {
      EXPECT_EQ(view.mount.id, 35);
    }
  }
}

TEST(MountTable, PathIsBelow) {
  EXPECT_TRUE(PathIsBelow("/usr", "/"));
  EXPECT_TRUE(PathIsBelow("/usr", "/usr"));
  EXPECT_TRUE(PathIsBelow("/usr/lib", "/usr"));
  EXPECT_FALSE(PathIsBelow("/usrx", "/usr"));
  EXPECT_FALSE(PathIsBelow("/us", "/usr"));
}
