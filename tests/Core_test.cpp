// The probes, the prerequisite check, the list runners and start-up, run for
// real (find, ps, perl, chmod) inside the sandbox.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Harness.h"
#include "lang/MessageIndex.h"

namespace {

// Runs a probe program and the installer itself through a shell in a sandbox, then compares what
// they print, their exit status and the sandbox's record of changed files with exact expectations.
// A Distribution supplies the directory the programs work from, and SandboxOptions shapes the
// system around it by seeding files, setting modes or removing programs. Probe only builds command
// text, so a test can chain probes with other shell commands and look at their side effects in the
// same run. The runners' error output goes to a file named stdout in the distribution, which
// several tests read back after the probe that fills it.
const std::string kProbe = DRAVIK_PROBE_TOOL;

// The tool and the directory are put in single quotes, so spaces in them survive the shell, but a
// single quote in either would end the quoting early. The operation is appended bare.
std::string Probe(const Distribution& dist, const std::string& operation) {
  return "'" + kProbe + "' '" + dist.Dir() + "' " + operation;
}

const std::string kSleeper = ShellScript("exec sleep 30\n");

// Starting in the distribution's directory lets a test's shell line name the capture file simply
// as stdout.
SandboxOptions WorkingIn(const Distribution& dist) {
  SandboxOptions options;
  options.workingDir = dist.Dir();
  return options;
}

}  // namespace

// Each run prints two answers, super-user first and running second. The first is true in every
// row, so only the second line tells the cases apart.
TEST(IsProductRunning, NeedsTheInstalledPathOnAProcessCommandLine) {
  Distribution dist;
  struct Case {
    std::string name;
    std::map<std::string, std::string> seeds;
    std::string start;
    std::string expected;
  };
  // Enough long command lines ahead of the product's that its line begins
  // far behind the first 255 bytes of the process list.
  std::string crowd;
  // The no-op after the sleep keeps the shell from being replaced by sleep, so its long command
  // line stays in the process list. One such line is 18 + 60 = 78 characters, and twelve make 936,
  // far beyond 255.
  for (int i = 0; i < 12; ++i) crowd += "sh -c 'sleep 30; : " + std::string(60, 'a' + i) + "' & ";
  // The rows separate the two accepted paths from near misses: no process at all, an unrelated
  // sleep, and a program with the same file name under /opt. In the late row the extra sleep 0.2
  // lets the crowd start before the product does.
  const Case cases[] = {
      {"nothing runs", {}, "", "true\nfalse\n"},
      {"only the grep line names it", {}, "sleep 30 & ", "true\nfalse\n"},
      {"product in /usr/bin", {{"/usr/bin/dravik", kSleeper}}, "/usr/bin/dravik & ", "true\ntrue\n"},
      {"product in /usr/local/bin", {{"/usr/local/bin/dravik", kSleeper}},
       "/usr/local/bin/dravik --daemon & ", "true\ntrue\n"},
      {"product listed late", {{"/usr/local/bin/dravik", kSleeper}},
       crowd + "sleep 0.2; /usr/local/bin/dravik & ", "true\ntrue\n"},
      {"another program's dravik", {{"/opt/dravik/dravik", kSleeper}}, "/opt/dravik/dravik & ",
       "true\nfalse\n"},
  };
  for (const Case& c : cases) {
    SandboxOptions options;
    options.seeds = c.seeds;
    // The last row starts this file as a program, so it needs its execute bits. The mode is set
    // for every row, though only that one seeds the path.
    options.seedModes["/opt/dravik/dravik"] = 0755;
    // The background process is started first and given 0.3 seconds to show up in the process list
    // before the probes look. The semicolons let the second probe run whatever status the first
    // one ends with.
    SandboxRun run = RunInSandbox(
        c.start + "sleep 0.3; " + Probe(dist, "super-user") + "; " + Probe(dist, "running"), options);
    EXPECT_EQ(run.out, c.expected) << c.name << "\n" << run.err;
  }
}

TEST(FindPreviousInstallation, LooksOnlyDirectlyInUsrBinAndUsrLocalBin) {
  Distribution dist;
  // The false rows each break one condition: another directory, the right name one level too deep,
  // or a name that merely begins with dravik.
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/bin/dravik", "true\n"},
      {"/usr/local/bin/dravik", "true\n"},
      {"/usr/sbin/dravik", "false\n"},
      {"/usr/bin/dravik.d/dravik", "false\n"},
      {"/usr/local/bin/tools/dravik", "false\n"},
      {"/usr/bin/dravik-old", "false\n"},
  };
  for (const auto& [path, expected] : cases) {
    SandboxOptions options;
    // One path is seeded per run, so a true answer cannot come from another row's file.
    options.seeds[path] = kSleeper;
    SandboxRun run = RunInSandbox(Probe(dist, "previous"), options);
    EXPECT_EQ(run.out, expected) << path << "\n" << run.err;
  }
  // With nothing seeded the answer is false, which shows that the true rows owe their result to
  // the seeded file.
  EXPECT_EQ(RunInSandbox(Probe(dist, "previous")).out, "false\n");
}

TEST(MakePppdSetUid, SetsTheBitAndReportsAFailedChmod) {
  Distribution dist;
  SandboxOptions present;
  // Starting from a plain 0755 makes the expected 4755 exactly the old mode plus the set-user-ID
  // bit, so a chmod that disturbed the other bits would fail the test too.
  present.seedModes["/usr/sbin/pppd"] = 0755;
  SandboxRun done = RunInSandbox(Probe(dist, "setuid") + "; stat -c %a /usr/sbin/pppd", present);
  EXPECT_EQ(done.out, "true\n4755\n") << done.err;
  EXPECT_TRUE(done.Changed("changed /usr/sbin/pppd"));

  // chmod complains and exits non-zero: failed, with the complaint in the
  // capture file, where the front ends show it from.
  SandboxOptions missing;
  missing.removals = {"/usr/sbin/pppd"};
  // The semicolon matters here: cat has to run after a probe that reports failure, whatever its
  // exit status.
  SandboxRun failed = RunInSandbox(Probe(dist, "setuid") + "; cat " + Quote(dist.Path("stdout")), missing);
  EXPECT_EQ(failed.out, "false\nchmod: cannot access '/usr/sbin/pppd': No such file or directory\n")
      << failed.err;
}

TEST(InstallIpScripts, BothScriptsRunAndEachIsJudged) {
  struct Case {
    // An empty up means that ip-up.install is removed from the distribution instead of written.
    std::string name, up, down, expected;
    bool upRan, downRan;
  };
  // The touched files are evidence that a script ran, independent of the verdict. They are read
  // back below as additions under /etc.
  const std::string touchUp = "touch /etc/ip-up-ran\n";
  const std::string touchDown = "touch /etc/ip-down-ran\n";
  // A script is judged by its output as well as its exit status. The rows that print bash: end
  // with a successful echo and still give false, while the quiet rows print nothing and give false
  // through exit 1 or 2. A failed or missing ip-up does not keep ip-down from running, so downRan
  // is true throughout.
  const Case cases[] = {
      {"both succeed", touchUp + "echo installed", touchDown + "echo installed", "true\n", true, true},
      {"ip-down prints bash", touchUp, touchDown + "echo 'bash: cannot install'", "false\n", true, true},
      {"ip-up prints bash", touchUp + "echo 'bash: no such file'", touchDown, "false\n", true, true},
      {"ip-up fails quietly", touchUp + "exit 1", touchDown, "false\n", true, true},
      {"ip-down fails quietly", touchUp, touchDown + "exit 2", "false\n", true, true},
      {"ip-up missing", "", touchDown, "false\n", false, true},
  };
  for (const Case& c : cases) {
    Distribution dist;
    if (c.up.empty()) {
      dist.Remove("ip-up.install");
    } else {
      dist.Write("ip-up.install", ShellScript(c.up + "\n"), 0755);
    }
    dist.Write("ip-down.install", ShellScript(c.down + "\n"), 0755);
    SandboxRun run = RunInSandbox(Probe(dist, "ip-scripts"));
    EXPECT_EQ(run.out, c.expected) << c.name << "\n" << run.err;
    EXPECT_EQ(run.Changed("added /etc/ip-up-ran"), c.upRan) << c.name;
    EXPECT_EQ(run.Changed("added /etc/ip-down-ran"), c.downRan) << c.name;
  }
}

TEST(ReportPrerequisites, ListsAllElevenWhenPresent) {
  Distribution dist;
  // With these language files a message prints as its number, such as <C3>, so the expectations do
  // not depend on the wording of any language.
  WriteIndexLanguageFiles(dist);
  SandboxRun run = RunInSandbox(Probe(dist, "report"));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "<C3>\n"
            "  perl<C4>\n  pppd<C4>\n  chat<C4>\n  Glib perl module<C4>\n  Gnome2 perl module<C4>\n"
            "  Gnome2::Canvas perl module<C4>\n  Gnome2::VFS perl module<C4>\n"
            "  Gtk2 perl module<C4>\n  Gtk2:TrayIcon perl module<C4>\n  Encode perl module<C4>\n"
            "  Wget<C4>\nall present\n");
}

TEST(ReportPrerequisites, StopsAtTheFirstMissingOneWithItsExplanation) {
  struct Case {
    std::string removed, expectedTail;
  };
  // Only the end of the output is compared, because the lines before the missing item differ by
  // row: chat comes after perl and pppd, while perl is the first item and its tail starts at the
  // heading.
  const Case cases[] = {
      {"/usr/bin/perl", "<C3>\n  perl<C5>\n\n<C6>\n<C7>\n<C8>\n"},
      {"/usr/sbin/chat", "  chat<C5>\n\n<C9>\n<C10>\n<C11>\n"},
      {"/etc/perl/Gtk2/TrayIcon.pm", "  Gtk2:TrayIcon perl module<C5>\n\n<C27>\n<C28>\n<C29>\n"},
      {"/usr/bin/wget", "  Wget<C5>\n\n<C33>\n<C34>\n<C35>\n"},
  };
  for (const Case& c : cases) {
    Distribution dist;
    WriteIndexLanguageFiles(dist);
    SandboxOptions options;
    options.removals = {c.removed};
    SandboxRun run = RunInSandbox(Probe(dist, "report"), options);
    EXPECT_EQ(run.status, 2) << c.removed;
    // The sizes are unsigned, so output shorter than the tail would make the subtraction below
    // wrap round and substr throw. The assertion ends the test before that.
    ASSERT_GE(run.out.size(), c.expectedTail.size()) << c.removed << "\n" << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - c.expectedTail.size()), c.expectedTail) << run.out;
    EXPECT_EQ(run.out.find("all present"), std::string::npos);
  }
}

TEST(FillPrerequisiteRows, RowsForTheWizard) {
  Distribution dist;
  WriteIndexLanguageFiles(dist);
  // The backup command appends a line, so the file it leaves counts how often the list ran.
  dist.Write("Install.conf", "[Backup]\necho saved >> /etc/dravik-backups\n\n[Install]\ntrue\n\n");
  const std::string labels[] = {"pppd - (Point to Point Protocol daemon)",
                                "chat",
                                "perl - (Practical Extraction and Report Language)",
                                "Glib perl module",
                                "Gnome2 perl module",
                                "Gnome2::Canvas perl module",
                                "Gnome2::VFS perl module",
                                "Gtk2 perl module",
                                "Gtk2::TrayIcon perl module",
                                "Encode perl module",
                                "wget - (GNU Wget)"};
  // Builds the expected text in the probe's order: the eleven labels, the <G20> row, the <G21> row
  // only with a previous installation, then the two summary lines. Labels are matched by their
  // whole text, so missing has to hold entries taken from labels.
  auto expectedRows = [&](const std::vector<std::string>& missing, bool previous) {
    std::string rows;
    for (const std::string& label : labels) {
      bool isMissing = std::find(missing.begin(), missing.end(), label) != missing.end();
      rows += label + (isMissing ? "|missing\n" : "|ok\n");
    }
    rows += "<G20>|ok\n";
    if (previous) rows += "<G21>|ok\n";
    rows += std::string("all present: ") + (missing.empty() ? "true" : "false") + "\n";
    rows += std::string("previous: ") + (previous ? "true" : "false") + "\n";
    return rows;
  };

  SandboxRun plain = RunInSandbox(Probe(dist, "rows"));
  EXPECT_EQ(plain.out, expectedRows({}, false));
  EXPECT_FALSE(plain.Changed("added /etc/dravik-backups"));

  // A previous installation: thirteen rows, and the backup list ran, once a filling.
  SandboxOptions previous;
  previous.seeds["/usr/local/bin/dravik"] = kSleeper;
  // The second filling's rows are thrown away, so the output is one set of rows followed by the
  // backup file. Two saved lines mean one backup run for each filling.
  SandboxRun twice =
      RunInSandbox(Probe(dist, "rows") + " && " + Probe(dist, "rows") + " >/dev/null && cat /etc/dravik-backups", previous);
  EXPECT_EQ(twice.out, expectedRows({}, true) + "saved\nsaved\n");

  // Without perl, the modules count as missing too.
  SandboxOptions noPerl;
  noPerl.removals = {"/usr/bin/perl"};
  // Labels 2 to 9 are perl and its seven modules. The module files are not removed, yet they are
  // expected as missing, while pppd, chat and wget stay ok.
  SandboxRun missingPerl = RunInSandbox(Probe(dist, "rows"), noPerl);
  EXPECT_EQ(missingPerl.out,
            expectedRows({labels[2], labels[3], labels[4], labels[5], labels[6], labels[7], labels[8],
                          labels[9]},
                         false));
}

TEST(ListRunners, RunEveryEntryInOrderWithErrorCapture) {
  Distribution dist;
  // 32 entries: a failing one in the middle, and one of 250 bytes whose
  // error output must reach the capture file through the whole suffix.
  std::string body;
  // The command takes 34 characters and the padding 216, which makes 250. The padding is one extra
  // argument to sh -c, which becomes $0 and does not change what the command does.
  std::string longEntry = "sh -c 'echo long-entry-error >&2' ";
  longEntry += std::string(250 - longEntry.size(), 'x');
  // Entry 5 fails and entry 31 is the long one; the other thirty append their own number, so the
  // file shows both that they ran and in what order.
  for (int i = 0; i < 32; ++i) {
    if (i == 5) {
      body += "false\n";
    } else if (i == 31) {
      body += longEntry + "\n";
    } else {
      body += "echo " + std::to_string(i) + " >> /etc/order\n";
    }
  }
  dist.Write("Install.conf", "[Install]\ntrue\n\n[Restore]\n" + body);
  // Because of the && the order file is printed only if the probe exits with 0, so the failing
  // entry must neither stop the list nor fail the run.
  SandboxRun run = RunInSandbox(Probe(dist, "restore") + " && cat /etc/order && cat stdout",
                                WorkingIn(dist));
  std::string expected;
  for (int i = 0; i < 31; ++i) {
    if (i != 5) expected += std::to_string(i) + "\n";
  }
  EXPECT_EQ(run.out, expected + "long-entry-error\n") << run.err;
}

TEST(ListRunners, StandardOutputReachesTheTerminalAndCleanUpRemovesTheCapture) {
  Distribution dist;
  dist.Write("Install.conf",
             "[Backup]\necho to-terminal\nsh -c 'echo to-capture >&2'\n\n"
             "[Install]\ntrue\n\n[CleanUp]\necho cleaning\n\n");
  // The first line comes straight from the command's standard output, the second from the capture
  // file that cat prints afterwards.
  SandboxRun backup = RunInSandbox(Probe(dist, "backup") + " && cat stdout",
                                   WorkingIn(dist));
  EXPECT_EQ(backup.out, "to-terminal\nto-capture\n");
  EXPECT_TRUE(dist.Exists("stdout"));
  // Uses the same distribution as the backup run, so there is a capture file for the clean-up to
  // remove.
  SandboxRun cleanUp = RunInSandbox(Probe(dist, "clean-up"));
  EXPECT_EQ(cleanUp.out, "cleaning\n");
  EXPECT_FALSE(dist.Exists("stdout"));
}

TEST(CaptureFile, UnreadableCaptureEndsTheInstallerWithItsText) {
  Distribution dist;
  WriteIndexLanguageFiles(dist);
  ::mkdir(dist.Path("stdout").c_str(), 0755);  // a directory where the capture file belongs
  // The probe normally answers true or false. Here it prints message 2 instead and exits with 2.
  SandboxRun run = RunInSandbox(Probe(dist, "previous"));
  EXPECT_EQ(run.out, "<C2>\n");
  EXPECT_EQ(run.status, 2);
}

TEST(StartUp, MissingOrRefusedCompanionFiles) {
  struct Case {
    std::string name;
    std::string arguments;
    std::vector<std::string> environment;
    std::vector<std::string> removeFiles;
    std::string installConf;  // replaces Install.conf when not empty
    std::string expected;     // "DIR" stands for the distribution's directory
  };
  const Case cases[] = {
      {"script missing, wizard", "", {}, {"Install.conf"}, "", "Error: Install.conf file not found!\n"},
      {"script missing, uninstall", "-u", {}, {"Install.conf"}, "", "Error: Install.conf file not found!\n"},
      // The console dialogue shows its title before it reads the script.
      {"script missing, console", "-c", {}, {"Install.conf"}, "",
       "<C1>\n\nError: Install.conf file not found!\n"},
      {"English missing", "-u", {}, {"english.lng"}, "", "Error: DIR/english.lng file not found!\n"},
      {"Hungarian missing, -e given", "-e", {"LANG=hu_HU"}, {"magyar.lng"}, "",
       "Error: DIR/magyar.lng file not found!\n"},
      {"Hungarian missing, not asked for", "-u", {"LANG=hu_HU.UTF-8"}, {"magyar.lng", "Install.conf"}, "",
       "Error: Install.conf file not found!\n"},
      {"command line too long", "-u", {}, {}, "[Install]\ntrue\n\n[UnInstall]\ntouch /etc/ran\n" + std::string(256, 'x') + "\n\n",
       "<C" + std::to_string(ConsoleText::ScriptLineTooLong) + " 6>\n"},
      {"too many commands", "-u", {}, {},
       "[Install]\n" + [] {
         std::string lines;
         for (int i = 0; i < 32; ++i) lines += "touch /etc/ran\n";
         return lines;
       }() + "\n[UnInstall]\ntouch /etc/ran\n\n",
       "<C" + std::to_string(ConsoleText::ScriptTooManyCommands) + " 34 [Install]>\n<C" +
           std::to_string(ConsoleText::ScriptCommandLimit) + " 31 32>\n"},
  };
  for (const Case& c : cases) {
    Distribution dist;
    WriteIndexLanguageFiles(dist);
    // Removal has to come after the language files are written, or a file meant to be missing
    // would be put back.
    for (const std::string& name : c.removeFiles) dist.Remove(name);
    if (!c.installConf.empty()) dist.Write("Install.conf", c.installConf);
    SandboxOptions options;
    options.environment = c.environment;
    SandboxRun run = RunInstaller(dist, c.arguments, options);
    std::string expected = c.expected;
    // The directory is known only once the distribution exists, so the table holds a placeholder.
    // Only its first occurrence is replaced.
    if (std::size_t at = expected.find("DIR"); at != std::string::npos) expected.replace(at, 3, dist.Dir());
    EXPECT_EQ(run.out, expected) << c.name;
    EXPECT_EQ(run.status, 2) << c.name;
    // The two scripts that break a limit also hold valid touch commands. An empty change list
    // shows that the whole script is refused before any of them runs.
    EXPECT_TRUE(run.changes.empty()) << c.name;
  }
}

TEST(StartUp, WorksInItsOwnDirectoryWhereverItWasStartedFrom) {
  Distribution dist;
  WriteIndexLanguageFiles(dist);
  // The directory is printed to standard error because that is the stream that ends up in the
  // capture file.
  dist.Write("Install.conf", "[Install]\ntrue\n\n[UnInstall]\nsh -c 'pwd >&2'\n\n");
  SandboxOptions options;
  options.workingDir = "/";
  // The installer is named by its full path, since the shell starts in / and a relative name would
  // not find it.
  SandboxRun run = RunInSandbox("'" + dist.Path("dravik-setup") + "' -u", options);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // As root, the command ran in the distribution's own directory (used in
  // place: only root can change it), not where the installer was started,
  // and its error output went to the capture file, which is kept once the
  // run has ended; none is left in the distribution.
  ASSERT_TRUE(run.keptCapture);
  EXPECT_EQ(*run.keptCapture, dist.Dir() + "\n");
  EXPECT_FALSE(dist.Exists("stdout")) << "the capture file is left in the distribution";
}
