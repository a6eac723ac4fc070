#include "script/InstallScript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/LineReader.h"
#include "text/TestFiles.h"

namespace {

// The entries of a list up to its first empty one (entry 0 included even when
// empty), as the runners would see them, plus the raw table for detail.
std::vector<std::string> Entries(const CommandList& list, std::size_t count) {
  std::vector<std::string> entries;
  for (std::size_t i = 0; i < count; ++i) entries.push_back(list[i].str());
  return entries;
}

InstallScript Read(const std::string& content, InstallScript script = {}) {
  TempFile file(content);
  ScriptReadOutcome outcome = ReadInstallScript(file.Path(), script);
  EXPECT_EQ(outcome.result, ScriptReadResult::Loaded) << outcome.problem;
  return script;
}

}  // namespace

TEST(ReadInstallScript, FillsEachSectionFromItsBody) {
  InstallScript script = Read(
      "# sample\n"
      "[Backup]\nb1\n\n"
      "[Install]\ni1\n# a comment inside a body is skipped\ni2\n  \ni3\n\n"
      "[CleanUp]\nc1\n\n"
      "stray line outside any body\n"
      "[Restore]\nr1\nr2\n\n"
      "[UnInstall]\nu1\nu2");
  EXPECT_EQ(Entries(script.backupList, 2), (std::vector<std::string>{"b1", ""}));
  // A line of blanks is a command, not the end of the body.
  EXPECT_EQ(Entries(script.installList, 5), (std::vector<std::string>{"i1", "i2", "  ", "i3", ""}));
  EXPECT_EQ(Entries(script.cleanUpList, 2), (std::vector<std::string>{"c1", ""}));
  EXPECT_EQ(Entries(script.restoreList, 3), (std::vector<std::string>{"r1", "r2", ""}));
  // The last section runs to the end of the file: no empty entry is written,
  // but the table was empty anyway.
  EXPECT_EQ(Entries(script.unInstallList, 3), (std::vector<std::string>{"u1", "u2", ""}));
}

TEST(ReadInstallScript, HeadersAreFoundAnywhereInALineButOnlyInTheirOwnCase) {
  InstallScript script = Read(
      "  [Install] the installation\ncp a /usr/bin/a\n\n"
      "#[Backup]\nnot a command\n\n"
      "[backup]\nnot a command either\n\n");
  EXPECT_EQ(script.installList[0], "cp a /usr/bin/a");
  EXPECT_TRUE(script.installList[1].empty());
  EXPECT_TRUE(script.backupList[0].empty());
}

// A script that installs nothing is a damaged one, whatever damaged it: it
// is refused (line 0) and the lists stay as they were.
TEST(ReadInstallScript, ScriptsWithoutAnInstallCommandAreRefused) {
  const std::string sample = "[Backup]\ncp /usr/bin/dravik /var/backups/dravik\n\n"
                             "[Install]\ncp dravik /usr/bin/dravik\n\n"
                             "[Restore]\ncp /var/backups/dravik /usr/bin/dravik\n";
  std::string crcrlf;  // every line end doubled by a careless conversion
  for (char c : sample) crcrlf += c == '\n' ? std::string("\r\r\n") : std::string(1, c);
  const std::string cutShort = sample.substr(0, sample.find("[Install]"));
  const std::string garbage = std::string("\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR", 16) + "\xff\xfe";
  for (const std::string& content :
       {std::string(), std::string("# only\n# comments\n"), std::string("echo hello\n\nrm -rf /usr\n"),
        std::string("[Install]"), std::string("[Install]\n\n[Backup]\nb\n"), crcrlf, cutShort,
        garbage}) {
    InstallScript script;
    script.unInstallList[0] = "kept";
    TempFile file(content);
    ScriptReadOutcome outcome = ReadInstallScript(file.Path(), script);
    EXPECT_EQ(outcome.result, ScriptReadResult::Refused) << content;
    EXPECT_EQ(outcome.line, 0u) << content;
    EXPECT_EQ(outcome.problem, kNoInstallCommandsProblem) << content;
    EXPECT_EQ(script.unInstallList[0], "kept") << content;
    EXPECT_TRUE(script.installList[0].empty()) << content;
  }
  // The same script with sound line ends is read.
  EXPECT_EQ(Read(sample).installList[0], "cp dravik /usr/bin/dravik");
}

TEST(ReadInstallScript, SectionBoundaries) {
  // A header followed directly by an empty line: only an empty entry 0.
  InstallScript empty = Read("[Backup]\n\n[Install]\ni\n");
  EXPECT_TRUE(empty.backupList[0].empty());
  EXPECT_EQ(empty.installList[0], "i");

  // Without an empty line between sections, the second header and its
  // commands belong to the first list.
  InstallScript joined = Read("[Install]\ni1\n[Restore]\nr1\n");
  EXPECT_EQ(Entries(joined.installList, 3), (std::vector<std::string>{"i1", "[Restore]", "r1"}));
  EXPECT_TRUE(joined.restoreList[0].empty());
}

TEST(ReadInstallScript, LineEndsDoNotChangeTheLists) {
  const std::string lf = "[Install]\ncp a /usr/bin/a\nchmod 755 /usr/bin/a\n\n[UnInstall]\nrm /usr/bin/a\n";
  std::string crlf, cr;
  for (char c : lf) {
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    cr += c == '\n' ? '\r' : c;
  }
  InstallScript a = Read(lf), b = Read(crlf), c = Read(cr);
  EXPECT_EQ(a.installList, b.installList);
  EXPECT_EQ(a.installList, c.installList);
  EXPECT_EQ(a.unInstallList, c.unInstallList);
  EXPECT_EQ(a.installList[1], "chmod 755 /usr/bin/a");
}

TEST(ReadInstallScript, RepeatedSectionOverwritesFromEntryZero) {
  InstallScript script = Read("[Install]\na\nb\nc\n\n[Install]\nx\n\n");
  // The later body wrote "x" and its empty entry; "c" stays behind it.
  EXPECT_EQ(Entries(script.installList, 3), (std::vector<std::string>{"x", "", "c"}));
  // Reading the same script twice gives the same lists.
  InstallScript again = Read("[Install]\na\nb\nc\n\n[Install]\nx\n\n", script);
  EXPECT_EQ(again.installList, script.installList);
}

TEST(ReadInstallScript, RefusesScriptsItCannotHoldWhole) {
  struct Case {
    std::string content;
    std::size_t line;
    std::string problem;
  };
  std::string commands31, commands32, commands33;
  for (int i = 0; i < 33; ++i) {
    std::string command = "echo " + std::to_string(i) + "\n";
    if (i < 31) commands31 += command;
    if (i < 32) commands32 += command;
    commands33 += command;
  }
  const Case cases[] = {
      {"[Install]\necho ok\n" + std::string(256, 'x') + "\n\n", 3, "longer than 255 bytes"},
      // 32 commands and the empty line that ends them need 33 entries.
      {"[Backup]\n" + commands32 + "\n", 34, "[Backup] section has more commands"},
      {"[Install]\n" + commands33, 34, "[Install] section has more commands"},
      // The shell would run only "rm -f /usr/bin/dravik", without its suffix.
      {"[UnInstall]\nrm -f /usr/bin/dravik" + std::string(1, '\0') + ".old\n\n", 2, "NUL byte"},
  };
  for (const Case& c : cases) {
    InstallScript script;
    script.installList[0] = "kept";
    TempFile file(c.content);
    ScriptReadOutcome outcome = ReadInstallScript(file.Path(), script);
    EXPECT_EQ(outcome.result, ScriptReadResult::Refused);
    EXPECT_EQ(outcome.line, c.line);
    EXPECT_NE(outcome.problem.find(c.problem), std::string::npos) << outcome.problem;
    EXPECT_EQ(script.installList[0], "kept") << "a refused script changes no list";
  }
  // The largest bodies that fit are read whole.
  InstallScript ended = Read("[Install]\n" + commands31 + "\n");
  EXPECT_EQ(ended.installList[30], "echo 30");
  EXPECT_TRUE(ended.installList[31].empty());
  InstallScript toEnd = Read("[Install]\n" + commands32);
  EXPECT_EQ(toEnd.installList[31], "echo 31");
  // Long comments and long lines outside bodies are no commands.
  Read("# " + std::string(300, 'c') + "\n[Install]\n#" + std::string(300, 'c') + "\nok\n\n" +
       std::string(300, 'o') + "\n");
}

// The lines before the refused one were already put into the lists, one
// entry twice (its section given again): every entry is put back.
TEST(ReadInstallScript, RefusedScriptPutsBackEveryEntryItWrote) {
  InstallScript before;
  for (std::size_t i = 0; i < kCommandListSize; ++i) {
    before.installList[i] = "install " + std::to_string(i);
    before.unInstallList[i] = "uninstall " + std::to_string(i);
  }
  InstallScript script = before;
  TempFile file("[Install]\na\nb\n\n[UnInstall]\nc\n\n[Install]\nd\n" + std::string(256, 'x') + "\n");
  ScriptReadOutcome outcome = ReadInstallScript(file.Path(), script);
  EXPECT_EQ(outcome.result, ScriptReadResult::Refused);
  EXPECT_EQ(outcome.line, 10u);
  EXPECT_EQ(Entries(script.installList, 3), Entries(before.installList, 3));
  EXPECT_EQ(Entries(script.unInstallList, 2), Entries(before.unInstallList, 2));
}

TEST(ReadInstallScript, MissingFileIsReportedAsSuch) {
  InstallScript script;
  EXPECT_EQ(ReadInstallScript("/nonexistent/Install.conf", script).result,
            ScriptReadResult::NotFound);
}

// A script whose read fails part way is not the script, even when the part
// read would run: it is never loaded, and the run ends with the I/O status.
TEST(ReadInstallScript, ReadFailingPartWayLoadsNothing) {
  InstallScript script;
  script.installList[0] = ShortText("kept");
  FailingReadFile file("[Install]\ntrue\n\n[Restore]\ntrue\n");
  int fd = file.TakeFd();
  ASSERT_GE(fd, 0);
  LineReader reader;
  reader.Adopt(fd, "/dist/Install.conf");
  EXPECT_EQ(ReadInstallScript(reader, script).result, ScriptReadResult::ReadFailed);
  EXPECT_EQ(script.installList[0], "kept");
  EXPECT_TRUE(script.restoreList[0].empty());
}

TEST(LoadInstallScript, SaysWhyTheScriptCannotBeReadAndWithWhatStatus) {
  InstallScript script;
  std::optional<RunStop> missing = LoadInstallScript(script, "/nonexistent");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->line, "Error: Install.conf file not found!");
  EXPECT_EQ(missing->status, kExitCannotWork);

  UnreadableFileDir unreadable("Install.conf");
  ASSERT_FALSE(unreadable.Path().empty());
  std::optional<RunStop> failed = LoadInstallScript(script, unreadable.Dir());
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->line, "Error: cannot read " + unreadable.Path());
  EXPECT_EQ(failed->status, kExitIoError);
}

TEST(Contains, FindsRunsOfBytesCaseSensitively) {
  struct Case {
    std::string text, pattern;
    bool found;
  };
  const Case cases[] = {
      {"", "", true},
      {"abc", "", true},
      {"", "a", false},
      {"abc", "c", true},
      {"abc", "abc", true},
      {"abc", "abcd", false},
      {"abc", "B", false},
      {"/usr/bin/dravik", "/usr/bin/dravik", true},
      {"grep dravik", "/usr/bin/dravik", false},
      {std::string("a\0b", 3), std::string("\0b", 2), true},
  };
  for (const Case& c : cases) EXPECT_EQ(Contains(c.text, c.pattern), c.found) << c.text << "|" << c.pattern;
}

TEST(CopyDestination, IsTheTextFromTheLastBlank) {
  struct Case {
    std::string command, destination;
  };
  const Case cases[] = {
      {"cp dravik /usr/bin/dravik", " /usr/bin/dravik"},
      {"ln -s /opt/a /usr/bin/a", " /usr/bin/a"},
      {"scp a b", " b"},
      {"cp a b ", " "},
      {"chmod 755 /usr/bin/dravik", ""},
      {"mkdir -p /etc/dravik", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CopyDestination(c.command).str(), c.destination) << c.command;
}

TEST(ForEachCommand, RunsUpToTheFirstEmptyEntryAndLooksPastAnEmptyEntryZero) {
  auto collect = [](const CommandList& list) {
    std::vector<std::string> run;
    ForEachCommand(list, [&](const ShortText& entry) { run.push_back(entry.str()); });
    return run;
  };
  CommandList list;
  EXPECT_TRUE(collect(list).empty());
  list[0] = "a";
  list[1] = "b";
  list[3] = "behind the end";
  EXPECT_EQ(collect(list), (std::vector<std::string>{"a", "b"}));
  list[0] = "";
  EXPECT_EQ(collect(list), (std::vector<std::string>{"b"}));
  CommandList full;
  for (std::size_t i = 0; i < full.size(); ++i) full[i] = "c" + std::to_string(i);
  std::vector<std::string> all = collect(full);
  ASSERT_EQ(all.size(), 32u);
  EXPECT_EQ(all.back(), "c31");
}
