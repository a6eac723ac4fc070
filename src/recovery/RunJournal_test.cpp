#include "recovery/RunJournal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

RunRecord Sample() {
  RunRecord record;
  record.id = "0123456789abcdef0123456789abcdef";
  record.restoreList = {"rm -f /usr/bin/dravik", "cp -p 'a b' /x%y"};
  record.cleanUpList = {"rm -rf /var/backups/dravik-setup"};
  record.unInstallList = {"rm -f /usr/bin/dravik /usr/local/bin/dravik", "echo \"\\n\" > /tmp/z"};
  return record;
}

std::string Lines(std::initializer_list<std::pair<bool, RunPhase>> marks) {
  std::string text;
  for (const auto& [begins, phase] : marks) text += PhaseLine(begins, phase);
  return text;
}

TEST(RunJournal, TheListsComeBackAsTheyWereWritten) {
  std::optional<RunRecord> read = ParseRunJournal(RunJournalHead(Sample()));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->id, Sample().id);
  EXPECT_EQ(read->restoreList, Sample().restoreList);
  EXPECT_EQ(read->cleanUpList, Sample().cleanUpList);
  EXPECT_EQ(read->unInstallList, Sample().unInstallList);
  EXPECT_TRUE(read->open.empty());
}

// What a later start reads after a cut at each place of a run.
TEST(RunJournal, TheOpenPhaseIsTheOneThatBeganAndDidNotEnd) {
  struct Row {
    const char* name;
    std::string marks;
    std::vector<RunPhase> open;
  };
  const Row rows[] = {
      {"nothing began", "", {}},
      {"in the backup", Lines({{true, RunPhase::Backup}}), {RunPhase::Backup}},
      {"between backup and install", Lines({{true, RunPhase::Backup}, {false, RunPhase::Backup}}), {}},
      {"in the install list",
       Lines({{true, RunPhase::Backup}, {false, RunPhase::Backup}, {true, RunPhase::Install}}),
       {RunPhase::Install}},
      // A failed list stays open while the restore after it runs.
      {"in the restore after a failed list", Lines({{true, RunPhase::Install}, {true, RunPhase::Restore}}),
       {RunPhase::Install, RunPhase::Restore}},
      {"after that restore",
       Lines({{true, RunPhase::Install}, {true, RunPhase::Restore}, {false, RunPhase::Restore},
              {false, RunPhase::Install}}),
       {}},
      {"in a setup action", Lines({{true, RunPhase::Install}, {false, RunPhase::Install}, {true, RunPhase::SetUid}}),
       {RunPhase::SetUid}},
      {"in the uninstall list", Lines({{true, RunPhase::Uninstall}}), {RunPhase::Uninstall}},
      // A mark cut in the middle of its line never counts.
      {"in the middle of a mark", Lines({{true, RunPhase::CleanUp}}) + "end clea", {RunPhase::CleanUp}},
      {"in the middle of a beginning", "begin inst", {}},
  };
  for (const Row& row : rows) {
    std::optional<RunRecord> read = ParseRunJournal(RunJournalHead(Sample()) + row.marks);
    ASSERT_TRUE(read) << row.name;
    EXPECT_EQ(read->open, row.open) << row.name;
  }
}

TEST(RunJournal, ListsCutShortMeanThatNothingBegan) {
  std::string head = RunJournalHead(Sample());
  // Cut before the line that says the lists are whole: any marks after
  // such a cut cannot exist, and no list may be trusted.
  std::string cut = head.substr(0, head.rfind("lists\n"));
  std::optional<RunRecord> read = ParseRunJournal(cut);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->open.empty());
  EXPECT_TRUE(read->restoreList.empty());
}

TEST(RunJournal, TextThatIsNoRunJournalIsRefused) {
  const std::string head = RunJournalHead(Sample());
  const std::string rows[] = {
      "",
      "hello\n",
      "dravik-setup run 1 \n" + head.substr(head.find('\n') + 1),            // no identity
      "dravik-setup run 1 ab/../cd\n" + head.substr(head.find('\n') + 1),    // not an identity
      "dravik-setup journal 1 installation\nend\n",                          // the commit journal
      head + "begin reboot\n",                                              // no such phase
      head + "start install\n",                                             // no such mark
      "dravik-setup run 1 abc\nrestore %zz\nlists\n",                       // a broken escape
      "dravik-setup run 1 abc\npostinst true\nlists\n",                     // no such list
  };
  for (const std::string& text : rows) EXPECT_FALSE(ParseRunJournal(text)) << text;
}

TEST(RunJournal, IdentitiesAreHexAndDiffer) {
  std::string a = NewRunIdentity(), b = NewRunIdentity();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

// The file as a run writes it and a later start reads it, in a directory of
// its own (a test as root writes it with root's modes; the rules on who
// owns it are those of the commit journal, tested there).
class RunJournalFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/run-journal-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    top_ = pattern;
    ::chmod(top_.c_str(), 0755);
    dir_ = top_ + "/state";
  }
  void TearDown() override { std::system(("rm -rf '" + top_ + "'").c_str()); }
  std::string top_, dir_;
};

TEST_F(RunJournalFile, WhatARunMarkedIsWhatTheNextStartReads) {
  if (::geteuid() != 0) GTEST_SKIP() << "the journal's directory must be root's";
  std::string error;
  EXPECT_FALSE(ReadRunJournal(dir_, error));
  EXPECT_EQ(error, "");
  {
    RunJournal journal(dir_);
    ASSERT_EQ(journal.Start(Sample(), RunPhase::Backup), "");
    struct stat info {};
    ASSERT_EQ(::stat(dir_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(journal.Mark(true, RunPhase::Install), "");
    ASSERT_EQ(journal.Mark(false, RunPhase::Backup), "");
  }
  std::optional<RunRecord> read = ReadRunJournal(dir_, error);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(read->open, std::vector<RunPhase>{RunPhase::Install});
  EXPECT_EQ(read->restoreList, Sample().restoreList);
  // A new run starts afresh: the last run's marks are gone.
  {
    RunJournal journal(dir_);
    RunRecord other = Sample();
    other.id = "feed";
    ASSERT_EQ(journal.Start(other, RunPhase::Uninstall), "");
    read = ReadRunJournal(dir_, error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->id, "feed");
    EXPECT_EQ(read->open, std::vector<RunPhase>{RunPhase::Uninstall});
    // Until the journal is gone, the phase reads as open: a cut before its
    // removal is flushed is repaired as a cut before its last command.
    ASSERT_EQ(journal.Finish(RunPhase::Uninstall), "");
  }
  EXPECT_FALSE(ReadRunJournal(dir_, error));
  EXPECT_EQ(error, "");
  struct stat info {};
  EXPECT_NE(::stat(dir_.c_str(), &info), 0) << "the empty directory goes with the journal";
}

TEST_F(RunJournalFile, AJournalOthersCouldWriteIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "the journal's directory must be root's";
  RunJournal journal(dir_);
  ASSERT_EQ(journal.Start(Sample(), RunPhase::Install), "");
  ASSERT_EQ(::chmod((dir_ + "/run").c_str(), 0666), 0);
  std::string error;
  EXPECT_FALSE(ReadRunJournal(dir_, error));
  EXPECT_NE(error.find("written by other users"), std::string::npos) << error;
  ASSERT_EQ(::chmod((dir_ + "/run").c_str(), 0600), 0);
  ASSERT_EQ(::chown((dir_ + "/run").c_str(), 65534, 65534), 0);
  EXPECT_FALSE(ReadRunJournal(dir_, error));
  EXPECT_NE(error.find("not owned by root"), std::string::npos) << error;
}

}  // namespace
