/*
 * Checks the installation record against real files: its text form there and back, the comparison
 * of an entry with the file system, and the writing, reading and removal of the stored record. The
 * text tests work in memory; the others use a fixture that gives each test a fresh directory below
 * /tmp, with entries made in it and the record kept in a state directory beneath. The two tests
 * that store a record are skipped unless run as root, since they need a state directory that root
 * owns.
 */
#include "recovery/InstallRecord.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace {

// A directory of the test's own: the record's state directory below it,
// and the entries a record lists.
class InstallRecordFiles : public ::testing::Test {
 protected:
  // The state directory is only named here, not made, so the first write in a test also has to
  // create it.
  void SetUp() override {
    // A writable array, because mkdtemp puts the chosen name over the X's in place.
    char pattern[] = "/tmp/install-record-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    top_ = pattern;
    ::chmod(top_.c_str(), 0755);
    state_ = top_ + "/state";
  }
  void TearDown() override { std::system(("rm -rf '" + top_ + "'").c_str()); }
  // Creates the file or overwrites it in place, so an existing file keeps its owner. The stream is
  // a temporary, closed before the chmod; the mode is set last because the umask limits the mode
  // at creation and a write can clear the set-user-id bit.
  std::string File(const std::string& name, const std::string& content, mode_t mode = 0644) {
    std::string path = top_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    ::chmod(path.c_str(), mode);
    return path;
  }
  std::string top_, state_;
};

TEST(InstallRecord, TheTextGivesBackEveryEntryWhateverItsName) {
  InstallRecord record;
  record.version = "1.0.0";
  // The entries hold what a format of lines and blanks could trip over: a blank, a percent sign
  // and a newline in a path, a mode with the set-group-id bit, empty content, and a link target
  // with a blank that ends in a hyphen.
  record.entries = {
      {"/usr/bin/dravik", "file", 0755, 0, 0, std::string(64, 'a')},
      {"/etc/my dir/100%\nnew", "directory", 02775, 0, 50, ""},
      {"/usr/bin/dr", "symbolic link", 0777, 0, 0, "../lib/with space/-"},
      {"/dev/ppp", "character device", 0600, 0, 0, ""},
  };
  std::optional<InstallRecord> read = ParseInstallRecord(InstallRecordText(record));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->version, "1.0.0");
  // Fatal on a mismatch, since the loop below indexes both lists by the same number.
  ASSERT_EQ(read->entries.size(), record.entries.size());
  for (std::size_t i = 0; i < record.entries.size(); ++i) {
    const RecordedEntry &a = read->entries[i], &b = record.entries[i];
    EXPECT_EQ(a.path, b.path);
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.mode, b.mode);
    EXPECT_EQ(a.gid, b.gid);
    EXPECT_EQ(a.content, b.content);
  }
}

// A record cut anywhere before its last line, or not written by this
// installer, is no record.
TEST(InstallRecord, TextCutShortOrForeignIsNoRecord) {
  InstallRecord record;
  record.version = "1.0.0";
  record.entries = {{"/usr/bin/dravik", "file", 0755, 0, 0, std::string(64, 'a')}};
  std::string text = InstallRecordText(record);
  // Tries each proper prefix, from the empty text to the one that lacks just the final newline.
  for (std::size_t length = 0; length < text.size(); ++length) {
    EXPECT_FALSE(ParseInstallRecord(text.substr(0, length))) << length;
  }
  // After the empty text, each sample breaks one rule: no header line, a path that is not
  // absolute, a mode with the digit 9, which is not octal, a field after the path, and an entry
  // after the end line.
  const std::string foreign[] = {
      "",
      "version 1.0.0\nend\n",
      "dravik-setup installation record 1\nversion 1.0.0\nentry file 0755 0 0 - usr/bin/relative\nend\n",
      "dravik-setup installation record 1\nversion 1.0.0\nentry file 9755 0 0 - /x\nend\n",
      "dravik-setup installation record 1\nversion 1.0.0\nentry file 0755 0 0 - /x extra\nend\n",
      "dravik-setup installation record 1\nversion 1.0.0\nend\nentry file 0755 0 0 - /x\n",
  };
  for (const std::string& other : foreign) EXPECT_FALSE(ParseInstallRecord(other)) << other;
}

// Each way an entry can stop being what the installation left, read from
// the file system, each on its own.
TEST_F(InstallRecordFiles, EachChangeToAnEntryIsNamed) {
  std::string file = File("dravik", "#!/bin/sh\n", 0755);
  std::string link = top_ + "/link";
  ASSERT_EQ(::symlink("dravik", link.c_str()), 0);
  // Both snapshots are taken before anything changes and serve as the recorded side of every
  // comparison below.
  std::optional<RecordedEntry> fileThen = EntryAsItIs(file), linkThen = EntryAsItIs(link);
  ASSERT_TRUE(fileThen && linkThen);
  EXPECT_EQ(fileThen->kind, "file");
  EXPECT_EQ(fileThen->content.size(), 64u);
  EXPECT_EQ(linkThen->kind, "symbolic link");
  // The content is the link's own text, not the sum of the file it leads to.
  EXPECT_EQ(linkThen->content, "dravik");
  EXPECT_TRUE(EntryDifferences(*fileThen, EntryAsItIs(file)).empty());
  EXPECT_TRUE(EntryDifferences(*linkThen, EntryAsItIs(link)).empty());

  // The same bytes written again are no change; other bytes of the same size are.
  File("dravik", "#!/bin/sh\n", 0755);
  EXPECT_TRUE(EntryDifferences(*fileThen, EntryAsItIs(file)).empty());
  // Still ten bytes, so neither size nor mode gives the change away, only the sum.
  File("dravik", "#!/bin/sx\n", 0755);
  EXPECT_EQ(EntryDifferences(*fileThen, EntryAsItIs(file)), std::vector<std::string>{"content"});
  // The first bytes are back, so the mode is the one difference left.
  File("dravik", "#!/bin/sh\n", 04700);
  EXPECT_EQ(EntryDifferences(*fileThen, EntryAsItIs(file)), std::vector<std::string>{"mode 0755 -> 4700"});
  if (::geteuid() == 0) {
    // The mode goes back to 0755 first, and a group of -1 leaves the group alone, so only the
    // owner differs. What user 65534 is called depends on the system, hence the check of just the
    // start and the arrow.
    ASSERT_EQ(::chmod(file.c_str(), 0755), 0);
    ASSERT_EQ(::lchown(file.c_str(), 65534, static_cast<gid_t>(-1)), 0);
    std::vector<std::string> owner = EntryDifferences(*fileThen, EntryAsItIs(file));
    ASSERT_EQ(owner.size(), 1u);
    EXPECT_EQ(owner[0].rfind("owner root:", 0), 0u) << owner[0];
    EXPECT_NE(owner[0].find(" -> "), std::string::npos) << owner[0];
  }
  ASSERT_EQ(::unlink(file.c_str()), 0);
  ASSERT_EQ(::mkdir(file.c_str(), 0755), 0);
  // A directory has no sum to match the recorded one, yet the change of kind is to be reported
  // alone.
  EXPECT_EQ(EntryDifferences(*fileThen, EntryAsItIs(file)), std::vector<std::string>{"kind file -> directory"});
  ASSERT_EQ(::rmdir(file.c_str()), 0);
  EXPECT_EQ(EntryDifferences(*fileThen, EntryAsItIs(file)), std::vector<std::string>{"missing"});

  ASSERT_EQ(::unlink(link.c_str()), 0);
  ASSERT_EQ(::symlink("/bin/sh", link.c_str()), 0);
  EXPECT_EQ(EntryDifferences(*linkThen, EntryAsItIs(link)), std::vector<std::string>{"link target dravik -> /bin/sh"});
}

TEST_F(InstallRecordFiles, WhatAnInstallationRecordedIsWhatStatusReadsUntilItIsRemoved) {
  if (::geteuid() != 0) GTEST_SKIP() << "the record's directory must be root's";
  std::string error;
  EXPECT_FALSE(ReadInstallRecord(state_, error));
  // An empty error is how a caller tells a missing record from a refused one.
  EXPECT_EQ(error, "") << "no record is no error";
  InstallRecord record;
  record.version = "1.0.0";
  record.entries = {*EntryAsItIs(File("dravik", "x", 0755))};
  ASSERT_EQ(WriteInstallRecord(state_, record), "");
  struct stat info {};
  ASSERT_EQ(::stat(state_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat((state_ + "/installed").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_NE(::stat((state_ + "/installed.new").c_str(), &info), 0) << "no temporary name is left";
  std::optional<InstallRecord> read = ReadInstallRecord(state_, error);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(read->entries.size(), 1u);
  // The path comes back absolute, as EntryAsItIs was given it.
  EXPECT_EQ(read->entries[0].path, top_ + "/dravik");

  RemoveInstallRecord(state_);
  EXPECT_FALSE(ReadInstallRecord(state_, error));
  EXPECT_EQ(error, "");
  // This holds because the record was the only thing in the directory.
  EXPECT_NE(::stat(state_.c_str(), &info), 0) << "the empty directory goes with the record";
}

// A record that another user could have written or planted is not read,
// and a directory that is not root's own is not written to.
TEST_F(InstallRecordFiles, ARecordOthersCouldHaveWrittenIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "the record's directory must be root's";
  InstallRecord record;
  record.version = "1.0.0";
  ASSERT_EQ(WriteInstallRecord(state_, record), "");
  const std::string path = state_ + "/installed";
  std::string error;
  // Read permission for others is already enough for a refusal, not just write permission.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  EXPECT_FALSE(ReadInstallRecord(state_, error));
  EXPECT_NE(error, "");
  // The mode is put right again so that the owner alone can be the cause of the next refusal.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(ReadInstallRecord(state_, error));
  EXPECT_NE(error.find("not owned by root"), std::string::npos) << error;
  ASSERT_EQ(::unlink(path.c_str()), 0);
  // The link's target does not exist, but the error must be set all the same: a link in the
  // record's place does not count as having no record.
  ASSERT_EQ(::symlink((top_ + "/elsewhere").c_str(), path.c_str()), 0);
  EXPECT_FALSE(ReadInstallRecord(state_, error));
  EXPECT_NE(error, "");
  // The name is cleared so that the last check can show whether the refused write left anything.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::chmod(state_.c_str(), 0777), 0);
  EXPECT_NE(WriteInstallRecord(state_, record), "");
  struct stat info {};
  // With lstat a dangling link would be noticed too.
  EXPECT_NE(::lstat(path.c_str(), &info), 0) << "nothing was written there";
}

}  // namespace
