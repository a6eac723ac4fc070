// Where a run as root works: each condition that makes the checked tree
// unsafe to use in place sends the run to a copy on its own, and the survey
// of a real tree reads those conditions from it. Then the held directory
// itself: files named in it are the held directory's even after its path
// leads elsewhere.
#include "distribution/RunPlace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "distribution/FileSystemTrust.h"
#include "text/HeldDirectory.h"
#include "text/LineReader.h"
#include "text/RegularFile.h"

namespace {

constexpr unsigned long kExt4 = 0xEF53, kXfs = 0x58465342, kBtrfs = 0x9123683E, kTmpfs = 0x01021994,
                        kOverlay = 0x794C7630, kFuse = 0x65735546, kNfs = 0x6969, kCifs = 0xFF534D42,
                        kSmb3 = 0xFE534D42, kVfat = 0x4D44, kExfat = 0x2011BAB0, kNtfs = 0x5346544E,
                        kIso9660 = 0x9660, kUdf = 0x15013346, kSquashfs = 0x73717368;

TreeSurvey LocalRootsTree() {
  TreeSurvey survey;
  survey.fileSystems = {kExt4};
  return survey;
}

struct PlaceCase {
  const char* name;
  void (*change)(TreeSurvey&);
  RunPlace place;
  const char* reason;
};

TEST(RunPlace, EachConditionOnItsOwnDecidesTheCopy) {
  const PlaceCase cases[] = {
      {"root's tree on ext4", [](TreeSurvey&) {}, RunPlace::InPlace, ""},
      {"xfs", [](TreeSurvey& s) { s.fileSystems = {kXfs}; }, RunPlace::InPlace, ""},
      {"btrfs", [](TreeSurvey& s) { s.fileSystems = {kBtrfs}; }, RunPlace::InPlace, ""},
      {"tmpfs", [](TreeSurvey& s) { s.fileSystems = {kTmpfs}; }, RunPlace::InPlace, ""},
      {"overlay", [](TreeSurvey& s) { s.fileSystems = {kOverlay}; }, RunPlace::InPlace, ""},
      {"fuse", [](TreeSurvey& s) { s.fileSystems = {kFuse}; }, RunPlace::Copy,
       "the file system fuse does not enforce its owners"},
      {"nfs", [](TreeSurvey& s) { s.fileSystems = {kNfs}; }, RunPlace::Copy,
       "the file system nfs does not enforce its owners"},
      {"cifs", [](TreeSurvey& s) { s.fileSystems = {kCifs}; }, RunPlace::Copy,
       "the file system cifs does not enforce its owners"},
      {"smb3", [](TreeSurvey& s) { s.fileSystems = {kSmb3}; }, RunPlace::Copy,
       "the file system smb3 does not enforce its owners"},
      {"vfat", [](TreeSurvey& s) { s.fileSystems = {kVfat}; }, RunPlace::Copy,
       "the file system vfat does not enforce its owners"},
      {"exfat", [](TreeSurvey& s) { s.fileSystems = {kExfat}; }, RunPlace::Copy,
       "the file system exfat does not enforce its owners"},
      {"ntfs", [](TreeSurvey& s) { s.fileSystems = {kNtfs}; }, RunPlace::Copy,
       "the file system ntfs does not enforce its owners"},
      {"iso9660", [](TreeSurvey& s) { s.fileSystems = {kIso9660}; }, RunPlace::Copy,
       "the file system iso9660 does not enforce its owners"},
      {"udf", [](TreeSurvey& s) { s.fileSystems = {kUdf}; }, RunPlace::Copy,
       "the file system udf does not enforce its owners"},
      {"squashfs", [](TreeSurvey& s) { s.fileSystems = {kSquashfs}; }, RunPlace::Copy,
       "the file system squashfs does not enforce its owners"},
      {"a type of no known name", [](TreeSurvey& s) { s.fileSystems = {0x12345678}; }, RunPlace::Copy,
       "the file system type 0x12345678 does not enforce its owners"},
      {"a type that could not be read", [](TreeSurvey& s) { s.fileSystems = {kExt4, 0}; }, RunPlace::Copy,
       "the file system type 0x0 does not enforce its owners"},
      {"no type at all", [](TreeSurvey& s) { s.fileSystems.clear(); }, RunPlace::Copy,
       "its file system is not known"},
      // A FUSE mount below a local top: one entry on it is enough.
      {"ext4 with fuse below", [](TreeSurvey& s) { s.fileSystems = {kExt4, kFuse}; }, RunPlace::Copy,
       "the file system fuse does not enforce its owners"},
      {"an entry of the starting user", [](TreeSurvey& s) { s.everyEntryRoots = false; }, RunPlace::Copy,
       "not every entry belongs to root"},
      {"a parent of the starting user", [](TreeSurvey& s) { s.parentsRoots = false; }, RunPlace::Copy,
       "a directory above belongs to another user"},
      {"read-only", [](TreeSurvey& s) { s.readOnly = true; }, RunPlace::Copy, "its file system is read-only"},
      {"a stdout in the way", [](TreeSurvey& s) { s.captureInTheWay = true; }, RunPlace::Copy,
       "its stdout is not root's own file"},
      // Size is no reason: nothing is copied.
      {"huge", [](TreeSurvey& s) { s.bytes = 1ull << 40; }, RunPlace::InPlace, ""},
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    TreeSurvey survey = LocalRootsTree();
    c.change(survey);
    PlaceChoice choice = ChooseRunPlace(survey);
    EXPECT_EQ(choice.place, c.place);
    EXPECT_EQ(choice.reason, c.reason);
  }
}

// A real tree in a temporary directory of root's (the tests run as root).
class SurveyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/dravik-survey.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ::chmod(dir_.c_str(), 0755);
    ASSERT_EQ(::mkdir((dir_ + "/files").c_str(), 0755), 0);
    std::ofstream(dir_ + "/Install.conf") << "[Install]\ncp files/a /x\n";
    std::ofstream(dir_ + "/files/a") << "12345";
    ASSERT_EQ(::symlink("a", (dir_ + "/files/b").c_str()), 0);
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  std::vector<TreeProblem> Survey(TreeSurvey& survey) {
    int top = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(top, 0);
    std::vector<TreeProblem> problems = SurveyDistributionTree(top, TreeRule{}, survey);
    ::close(top);
    return problems;
  }

  std::string dir_;
};

TEST_F(SurveyTest, CountsEntriesAndBytesAndNamesTheFileSystem) {
  TreeSurvey survey;
  ASSERT_TRUE(Survey(survey).empty());
  EXPECT_EQ(survey.entries, 5u);  // the top, Install.conf, files, files/a, files/b
  std::ifstream script(dir_ + "/Install.conf", std::ios::ate);
  EXPECT_EQ(survey.bytes, static_cast<std::uint64_t>(script.tellg()) + 5);
  EXPECT_TRUE(survey.everyEntryRoots);
  struct statfs system {};
  ASSERT_EQ(::statfs(dir_.c_str(), &system), 0);
  EXPECT_EQ(survey.fileSystems, std::set<unsigned long>{static_cast<unsigned long>(system.f_type)});
}

TEST_F(SurveyTest, AnEntryOfAnotherOwnerAtAnyDepthIsSeen) {
  for (const char* entry : {"files/a", "files/b", "files", "."}) {
    SCOPED_TRACE(entry);
    std::string path = dir_ + "/" + entry;
    ASSERT_EQ(::lchown(path.c_str(), 1000, 1000), 0);
    TreeSurvey survey;
    EXPECT_TRUE(Survey(survey).empty());
    EXPECT_FALSE(survey.everyEntryRoots);
    ASSERT_EQ(::lchown(path.c_str(), 0, 0), 0);
  }
}

// A "stdout" at the top, left out of the walk, is in the way of the
// commands' error output unless it is root's regular file of one name.
TEST_F(SurveyTest, AStdoutAtTheTopThatIsNotRootsOwnFileIsInTheWay) {
  struct Case {
    const char* name;
    const char* make;  // shell lines run in the tree
    bool inTheWay;
  };
  const Case cases[] = {
      {"none", "true", false},
      {"root's file", "echo old > stdout", false},
      {"a directory", "mkdir stdout", true},
      {"a link", "ln -s files/a stdout", true},
      {"another user's file", "echo old > stdout && chown 1000 stdout", true},
      {"a second name of a file", "ln files/a stdout", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(std::system(("cd " + dir_ + " && " + c.make).c_str()), 0);
    TreeSurvey survey;
    EXPECT_TRUE(Survey(survey).empty());
    EXPECT_EQ(survey.captureInTheWay, c.inTheWay);
    ASSERT_EQ(std::system(("rm -rf " + dir_ + "/stdout").c_str()), 0);
  }
}

// A directory surveyed once is surveyed whole again through the same
// descriptor (its listing starts over).
TEST_F(SurveyTest, ASecondWalkOfTheHeldTopSeesEveryEntry) {
  int top = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(top, 0);
  TreeSurvey first, second;
  EXPECT_TRUE(SurveyDistributionTree(top, TreeRule{}, first).empty());
  EXPECT_TRUE(SurveyDistributionTree(top, TreeRule{}, second).empty());
  ::close(top);
  EXPECT_EQ(second.entries, first.entries);
  EXPECT_EQ(second.bytes, first.bytes);
}

// Once the directory is held, its path may lead to another directory (its
// parent's owner renamed it and put another in its place): files named by
// the path are still read from the held one, and a link put in its place
// is not followed.
TEST_F(SurveyTest, FilesOfTheHeldDirectoryAreReadThroughItsDescriptor) {
  int top = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(top, 0);
  HoldDirectory(dir_, top);
  ASSERT_EQ(::rename(dir_.c_str(), (dir_ + ".checked").c_str()), 0);
  ASSERT_EQ(::mkdir(dir_.c_str(), 0755), 0);
  std::ofstream(dir_ + "/Install.conf") << "[Install]\nrm -rf /\n";
  LineReader reader;
  ASSERT_TRUE(reader.Open(dir_ + "/Install.conf"));
  EXPECT_EQ(reader.ReadLine().str(), "[Install]");
  EXPECT_EQ(reader.ReadLine().str(), "cp files/a /x");
  // A name below a subdirectory, or outside, is opened by its path.
  EXPECT_EQ(NameInHeldDirectory(dir_ + "/files/a"), std::nullopt);
  EXPECT_EQ(NameInHeldDirectory(dir_ + "x/Install.conf"), std::nullopt);
  // A link in the held directory is not followed.
  ASSERT_EQ(::symlink("files/a", (dir_ + ".checked/link").c_str()), 0);
  EXPECT_LT(OpenRegularFile(dir_ + "/link"), 0);
  HoldDirectory({}, -1);
  ::close(top);
  std::system(("rm -rf " + dir_ + ".checked").c_str());
}

}  // namespace
