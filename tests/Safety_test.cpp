// The installer against hostile users and bad luck, run for real inside the
// sandbox: links and FIFOs planted where root writes, directories others can
// change, signals in the middle of an installation, a full disk under the
// backup, a second installer, a cut program path, the caller's umask and
// environment. Each case checks what matters: the files the attack aimed at
// unchanged, the previous installation back byte for byte, the exit status
// and the message.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Harness.h"
#include "lang/MessageIndex.h"

namespace {

constexpr int kNobody = 65534;

std::string C(std::size_t index) { return "<C" + std::to_string(index) + ">"; }

// Replaces every "DIR" in `text` by the distribution's directory.
std::string WithDir(std::string text, const std::string& dir) {
  for (std::size_t at = text.find("DIR"); at != std::string::npos; at = text.find("DIR", at)) {
    text.replace(at, 3, dir);
    at += dir.size();
  }
  return text;
}

void RunOrFail(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

void WriteText(const std::string& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
  ASSERT_TRUE(file.good()) << path;
}

const std::string kSimpleScript =
    "[Install]\ntouch /etc/installed\n\n[UnInstall]\nrm /etc/installed\n";

// ------------------------------------------ refused before anything runs

struct RefusalCase {
  const char* name;
  std::function<void(const Distribution&)> prepare;
  std::string arguments;    // of dravik-setup
  std::string expectedOut;  // "DIR" stands for the distribution's directory
  std::vector<std::string> environment = {};
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, SaysWhatIsWrongAndRunsNothing) {
  const RefusalCase& c = GetParam();
  Distribution dist;
  WriteIndexLanguageFiles(dist);
  dist.Write("Install.conf", kSimpleScript);
  c.prepare(dist);
  SandboxOptions options;
  options.input = "yyy";
  options.environment = c.environment;
  // /etc/shadow and /etc/passwd are what a planted link aims at.
  SandboxRun run = RunInstaller(dist, c.arguments, options);
  EXPECT_EQ(run.out, WithDir(c.expectedOut, dist.Dir())) << run.err;
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_TRUE(run.changes.empty()) << ::testing::PrintToString(run.changes);
}

void PlantLink(const Distribution& d, const std::string& target, int owner) {
  RunOrFail("ln -s " + target + " " + Quote(d.Path("stdout")));
  ASSERT_EQ(::lchown(d.Path("stdout").c_str(), owner, owner), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Safety, RefusalTest,
    ::testing::Values(
        RefusalCase{"LinkToShadowPlantedInADirectoryOthersCanWrite",
                    [](const Distribution& d) {
                      ::chmod(d.Dir().c_str(), 0777);
                      PlantLink(d, "/etc/shadow", kNobody);
                    },
                    "-c", "Error: DIR can be changed by other users; run chmod go-w DIR first.\n"},
        RefusalCase{"ScriptThatTheGroupCanWrite",
                    [](const Distribution& d) { ::chmod(d.Path("Install.conf").c_str(), 0664); },
                    "-u",
                    "Error: DIR/Install.conf can be changed by other users; run chmod go-w "
                    "DIR/Install.conf first.\n"},
        RefusalCase{
            "LanguageFileOfAnotherUser",
            [](const Distribution& d) { ::chown(d.Path("english.lng").c_str(), kNobody, kNobody); },
            "-c",
            "Error: DIR/english.lng belongs to user 65534, who is neither root nor the "
            "user who started the installer; run chown root DIR/english.lng first.\n"},
        RefusalCase{"ScriptThatIsAFifo",
                    [](const Distribution& d) {
                      d.Remove("Install.conf");
                      RunOrFail("mkfifo " + Quote(d.Path("Install.conf")));
                    },
                    "-u",
                    "Error: DIR/Install.conf is not a regular file; replace it with the file "
                    "itself.\n"},
        RefusalCase{"LicenceThatIsADirectory",
                    [](const Distribution& d) {
                      d.Remove("COPYING");
                      RunOrFail("mkdir " + Quote(d.Path("COPYING")));
                    },
                    "",
                    "Error: DIR/COPYING is not a regular file; replace it with the file itself.\n"},
        RefusalCase{"LanguageFileThatLeadsToDevZero",
                    [](const Distribution& d) {
                      d.Remove("english.lng");
                      RunOrFail("ln -s /dev/zero " + Quote(d.Path("english.lng")));
                    },
                    "-c",
                    "Error: DIR/english.lng is not a regular file; replace it with the file "
                    "itself.\n"},
        // Every line end doubled: each section ends right after its header.
        RefusalCase{"ScriptWithDoubledLineEnds",
                    [](const Distribution& d) {
                      d.Write("Install.conf", "[Install]\r\r\ntouch /etc/installed\r\r\n");
                    },
                    "-u",
                    "<C" + std::to_string(ConsoleText::ScriptNoInstallCommands) + ">\n"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// A capture file planted in the distribution, a link to /etc/passwd or a
// FIFO: a run as root writes its own in its private copy and never opens
// the planted one.
TEST(Safety, ACaptureFilePlantedInTheDistributionIsNeverOpened) {
  for (bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "FIFO" : "link to /etc/passwd");
    Distribution dist;
    WriteIndexLanguageFiles(dist);
    dist.Write("Install.conf", kSimpleScript);
    if (fifo) {
      RunOrFail("mkfifo " + Quote(dist.Path("stdout")));
    } else {
      PlantLink(dist, "/etc/passwd", kNobody);
    }
    SandboxOptions options;
    options.input = "y";
    SandboxRun run = RunInstaller(dist, "-c", options);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // The script's one file, and the installer's record of the installation.
    EXPECT_EQ(run.changes, (std::vector<std::string>{"added /etc/installed", "added /var/lib/dravik-setup/",
                                                      "added /var/lib/dravik-setup/installed"}));
  }
}

// A command that puts a link in the capture file's place: the next command
// writes a new capture file, not the link's target.
TEST(Safety, ALinkPlantedDuringTheRunIsNeverWrittenThrough) {
  Distribution dist;
  WriteIndexLanguageFiles(dist);
  dist.Write("Install.conf",
             "[Install]\nsh -c 'rm -f stdout; ln -s /etc/passwd stdout'\nls /nonexistent\n");
  SandboxOptions options;
  options.input = "yyy";
  SandboxRun run = RunInstaller(dist, "-c", options);
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_FALSE(run.Changed("changed /etc/passwd"));
  EXPECT_TRUE(run.changes.empty()) << ::testing::PrintToString(run.changes);
  // The failing command's error output was captured and shown all the same.
  EXPECT_NE(run.out.find("ls: cannot access '/nonexistent'"), std::string::npos) << run.out;
}

// dravik-wizard started by hand checks the sums itself; only the hand-over
// from dravik-setup, which has just checked them, spares it that.
TEST(Safety, TheWizardProgramStartedByHandChecksTheSumsToo) {
  Distribution dist(Distribution::Sums::Kept);
  std::string script = dist.Read("Install.conf");
  dist.Write("Install.conf", script + "\n# changed\n");
  SandboxOptions options;
  options.environment = {"DISPLAY="};
  SandboxRun run = RunInstaller(dist, "", options);
  SandboxRun direct = RunInSandbox(Quote(dist.Path("dravik-wizard")), [&] {
    SandboxOptions o = options;
    o.workingDir = dist.Dir();
    return o;
  }());
  const std::string refusal = "Error: " + dist.Path("Install.conf") +
                              " has changed: its SHA-256 sum is not the one in SHA256SUMS; "
                              "nothing was run.\n";
  EXPECT_EQ(run.out, refusal) << run.err;
  EXPECT_EQ(direct.out, refusal) << direct.err;
  EXPECT_EQ(direct.status, 2);
  EXPECT_TRUE(direct.changes.empty());
}

// A directory above the program directory that others can write (and that
// is not sticky like /tmp): the whole program directory could be swapped.
TEST(Safety, ParentDirectoryOthersCanWriteIsRefused) {
  Distribution outer;
  std::string inner = outer.Path("inner");
  RunOrFail("mkdir " + Quote(inner) + " && cp -a " + Quote(outer.Dir()) + "/dravik-* " +
            Quote(outer.Dir()) + "/*.lng " + Quote(inner));
  WriteText(inner + "/Install.conf", kSimpleScript);
  ::chmod(outer.Dir().c_str(), 0777);
  SandboxOptions options;
  options.workingDir = inner;
  options.input = "yyy";
  SandboxRun run = RunInSandbox("./dravik-setup -c", options);
  EXPECT_EQ(run.out,
            "Error: " + outer.Dir() + " can be changed by other users, who could replace " + inner +
                "; run chmod o-w " + outer.Dir() + " first, or install from another directory.\n")
      << run.err;
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(run.changes.empty());
}

// The files of the user who started the installer through sudo are theirs
// to own: the installation goes ahead.
TEST(Safety, FilesOfTheUserBehindSudoAreTrusted) {
  Distribution dist;
  WriteIndexLanguageFiles(dist);
  dist.Write("Install.conf", kSimpleScript);
  ASSERT_EQ(::chown(dist.Path("english.lng").c_str(), kNobody, kNobody), 0);
  SandboxOptions options;
  options.input = "yyy";
  options.environment = {"SUDO_UID=65534"};
  SandboxRun run = RunInstaller(dist, "-c", options);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(run.Changed("added /etc/installed"));
}

// A program directory that root cannot write, with a stale capture file
// claiming that pppd is there: the run works in its copy, where the probe's
// answer is its own.
TEST(Safety, ReadOnlyProgramDirectoryNeverGivesAStaleCapture) {
  Distribution dist;
  WriteIndexLanguageFiles(dist);
  dist.Write("Install.conf", kSimpleScript);
  dist.Write("stdout", "/usr/sbin/pppd\n/usr/bin/dravik\n");
  SandboxOptions options;
  options.workingDir = dist.Dir();
  options.removals = {"/usr/sbin/pppd"};
  SandboxRun run = RunInSandbox(
      "d=$PWD; mount --bind \"$d\" \"$d\" && mount -o remount,bind,ro \"$d\" && cd \"$d\" && "
      "printf yyy | ./dravik-setup -c",
      options);
  EXPECT_NE(run.out.find(std::string(kPrerequisiteConsoleLabels[1]) + C(5)), std::string::npos)
      << run.out << run.err;
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(run.changes.empty());
}

// Started through a path longer than 255 bytes, the installer works in its
// own directory, not in the parent that a cut path names.
TEST(Safety, LongProgramPathIsNeverCut) {
  Distribution dist;
  std::string parent = dist.Path(std::string(200, 'a'));
  std::string deep = parent + "/" + std::string(100, 'b');
  ASSERT_GT(deep.size() + std::string("/dravik-setup").size(), 300u);
  RunOrFail("mkdir -p " + Quote(deep) + " && cp -a " + Quote(dist.Dir()) + "/dravik-* " +
            Quote(deep));
  for (const std::string& dir : {parent, deep}) {
    bool decoy = dir == parent;
    WriteText(dir + "/Install.conf", std::string("[Install]\ntouch /etc/") +
                                         (decoy ? "decoy-ran" : "long-path-ran") + "\n");
    for (const char* name : {"english.lng", "magyar.lng"}) {
      RunOrFail("cp " + Quote(dist.Path(name)) + " " + Quote(dir + "/" + name));
    }
  }
  SandboxOptions options;
  options.workingDir = "/";
  options.input = "y";  // no setup actions: the scripts are not there
  SandboxRun run = RunInSandbox(Quote(deep + "/dravik-setup") + " -c", options);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(run.Changed("added /etc/long-path-ran"));
  EXPECT_FALSE(run.Changed("added /etc/decoy-ran"));
}

// ------------------------------------------------ what commands receive

TEST(Safety, CommandsGetUmask022AndACleanEnvironment) {
  Distribution dist;
  WriteIndexLanguageFiles(dist);
  dist.Write(
      "Install.conf",
      "[Install]\n"
      "mkdir -p /etc/ppp/ip-up.d-test && touch /etc/umask-test\n"
      "printf '%s|' \"$BASH_ENV\" \"$ENV\" \"$CDPATH\" \"$LD_PRELOAD\" \"$COLUMNS\" \"$PATH\" "
      "\"$LANG\" \"$HOME\" \"$TERM\" \"$PYTHONUSERBASE\" \"$OPENSSL_CONF\" \"$DISPLAY\" > /run/seen\n");
  // Tools of the caller's choosing, first on its PATH: none may run.
  RunOrFail("mkdir " + Quote(dist.Path("evil")));
  dist.Write("evil/ps", ShellScript("touch /etc/pwned-ps\n"), 0755);
  for (const char* tool : {"find", "perl", "chmod", "grep"}) {
    RunOrFail("ln -s ps " + Quote(dist.Path(std::string("evil/") + tool)));
  }
  dist.Write("ip-up.install", ShellScript("exit 0\n"), 0755);
  dist.Write("ip-down.install", ShellScript("exit 0\n"), 0755);
  SandboxOptions options;
  options.workingDir = dist.Dir();
  options.environment = {"PATH=" + dist.Path("evil") + ":/usr/bin:/bin",
                         "BASH_ENV=/etc/evil-rc",
                         "ENV=/etc/evil-rc",
                         "CDPATH=/",
                         "LD_PRELOAD=libdravik-none.so",
                         "COLUMNS=10",
                         "LANG=C",
                         "HOME=/home/eve",
                         "TERM=vt100",
                         "PYTHONUSERBASE=/tmp/eve",
                         "OPENSSL_CONF=/tmp/eve.cnf",
                         "DISPLAY=:9"};
  SandboxRun run = RunInSandbox(
      "umask 000; printf yyy | ./dravik-setup -c > /dev/null 2>&1; echo status=$?; "
      "/usr/bin/stat -c %a /etc/ppp/ip-up.d-test /etc/umask-test; cat /run/seen",
      options);
  // As root, root's own home; nothing outside the allow-list.
  EXPECT_EQ(run.out, "status=0\n755\n644\n"
                     "|||||/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin|C|/root|vt100||||")
      << run.err;
  for (const std::string& change : run.changes) {
    EXPECT_EQ(change.find("pwned"), std::string::npos) << change;
  }
}

// Locale, terminal and time zone values that name a user's files: root's
// commands never get them. A FIFO as TZ would keep `date` waiting for ever,
// a path as LANGUAGE would make `ls` read the user's message catalogue.
TEST(Safety, CommandsNeverGetAUsersFilesAsLocaleOrTimeZone) {
  Distribution dist;
  WriteIndexLanguageFiles(dist);
  dist.Write("Install.conf",
             "[Install]\n"
             "date > /dev/null\n"
             "printf '%s|' \"$LANGUAGE\" \"$LC_MESSAGES\" \"$LC_TIME\" \"$TZ\" \"$TERM\" > /run/seen\n");
  SandboxOptions options;
  options.workingDir = dist.Dir();
  options.environment = {"LANGUAGE=../../../../run/alice/cat", "LC_MESSAGES=/run/alice/locale",
                         "LC_TIME=C.UTF-8", "TZ=/run/alice/fifo", "TERM=xterm%n"};
  SandboxRun run = RunInSandbox(
      "mkdir -p /run/alice && mkfifo /run/alice/fifo && "
      "printf yyy | timeout -k 5 30 ./dravik-setup -c > /dev/null 2>&1; echo status=$?; cat /run/seen",
      options);
  EXPECT_EQ(run.out, "status=0\n||C.UTF-8|||") << run.err;
}

// The installer's own process as root reads its character set from the
// locale: a locale of the user's making, found through LOCPATH, is never
// loaded (the texts stay UTF-8, as without any locale of that name).
TEST(Safety, RootsOwnProcessNeverLoadsAUsersLocale) {
  Distribution dist;
  dist.Write("Install.conf", "[Install]\ntrue\n");
  SandboxOptions options;
  options.workingDir = dist.Dir();
  options.environment = {"LANG=hu_HU", "LOCPATH=/run/alice/locales"};
  options.input = "n";
  SandboxRun run = RunInSandbox(
      "mkdir -p /run/alice/locales && localedef -i hu_HU -f ISO-8859-2 /run/alice/locales/hu_HU || exit 20; "
      "./dravik-setup -c",
      options);
  ASSERT_EQ(run.status, 0) << run.err;
  // "telepítő" in UTF-8, not in the user's ISO-8859-2.
  EXPECT_EQ(run.out.rfind("dravik 1.0 telep\xc3\xadt\xc5\x91 ", 0), 0u) << run.out;
}

// COLUMNS=10 would cut ps's lines short of the product's path.
TEST(Safety, NarrowColumnsDoNotHideTheRunningProduct) {
  Distribution dist;
  WriteIndexLanguageFiles(dist);
  dist.Write("Install.conf", kSimpleScript);
  SandboxOptions options;
  options.workingDir = dist.Dir();
  options.environment = {"COLUMNS=10"};
  SandboxRun run = RunInSandbox(
      "bash -c 'exec -a /usr/bin/dravik sleep 30' & p=$!; sleep 0.2; "
      "printf yyy | ./dravik-setup -c; echo status=$?; kill $p",
      options);
  EXPECT_EQ(run.out, C(1) + "\n\n" + C(36) + "\nstatus=2\n") << run.err;
  EXPECT_TRUE(run.changes.empty());
}

// --------------------------------------------------- interruptions

const std::string kPrevious = "#!/bin/sh\necho previous version\n";

// The previous version is saved, the new one copied over it; then the
// second command meets the interruption; the third would copy COPYING.
std::string InterruptedScript(const std::string& second) {
  return "[Backup]\nmkdir -p /var/backups/dravik-test\n"
         "cp /usr/bin/dravik /var/backups/dravik-test/dravik\n\n"
         "[Install]\ncp dravik /usr/bin/dravik\n" +
         second +
         "\nmkdir -p /usr/share/doc/dravik-test && cp COPYING "
         "/usr/share/doc/dravik-test/COPYING\n\n"
         "[Restore]\ncp /var/backups/dravik-test/dravik /usr/bin/dravik\n";
}

struct InterruptionCase {
  const char* name;
  std::string second;  // the install command during which it happens
  std::string run;     // how the installer is started, its status into ./status
  int expectedStatus;
  std::string expectedMessage;  // a line of the output ("" for none expected)
};

void PrintTo(const InterruptionCase& c, std::ostream* out) { *out << c.name; }

class InterruptionTest : public ::testing::TestWithParam<InterruptionCase> {};

TEST_P(InterruptionTest, WaitsForTheCommandRestoresAndEnds) {
  const InterruptionCase& c = GetParam();
  Distribution dist;
  WriteIndexLanguageFiles(dist);
  dist.Write("Install.conf", InterruptedScript(c.second));
  SandboxOptions options;
  options.workingDir = dist.Dir();
  options.seeds["/usr/bin/dravik"] = kPrevious;
  // The product's path is not spelt out in the command line: ps would list
  // it, and the installer would take it for the product running.
  SandboxRun run = RunInSandbox(c.run + "; b=/usr/bin; cat $b/dravik > ./after", options);
  EXPECT_EQ(dist.Read("status"), std::to_string(c.expectedStatus) + "\n")
      << run.out << run.err << dist.Read("out");
  EXPECT_EQ(dist.Read("after"), kPrevious) << "the previous installation is back, byte for byte";
  EXPECT_FALSE(run.Changed("added /usr/share/doc/dravik-test/COPYING"))
      << "nothing after the interruption runs";
  if (!c.expectedMessage.empty()) {
    EXPECT_NE(run.out.find(c.expectedMessage), std::string::npos) << run.out;
  }
}

const std::string kConsole = "printf yyy | ./dravik-setup -c; echo $? > status";

INSTANTIATE_TEST_SUITE_P(
    Safety, InterruptionTest,
    ::testing::Values(
        InterruptionCase{"Sigterm", "kill -TERM $PPID; sleep 1; echo '(finished)'", kConsole, 1,
                         "(finished)\n<C" + std::to_string(ConsoleText::InterruptedAfterCommand) +
                             " " + C(ConsoleText::StopSigterm) + ">\nkill -TERM $PPID; sleep 1; echo '(finished)'\n" +
                             C(ConsoleText::PreviousStateRestored) + "\n" + C(38) + C(44) + "\n"},
        InterruptionCase{"SighupTheTerminalHungUp", "kill -HUP $PPID; sleep 1", kConsole, 3,
                         "<C" + std::to_string(ConsoleText::InterruptedAfterCommand) +
                             " " + C(ConsoleText::StopSighup) + ">\nkill -HUP $PPID; sleep 1\n"},
        // Ctrl-C reaches the installer, which ignores it while a command
        // runs, and the command, which it ends: a failed command.
        InterruptionCase{"CtrlCEndsTheCommand", "kill -INT $PPID; kill -INT $$; sleep 1", kConsole,
                         1, C(43) + "\n\n" + C(48) + "\nkill -INT $PPID; kill -INT $$; sleep 1\n"},
        // A reader that goes away after the installation heading: the next
        // write fails (no SIGPIPE death), the restore runs, status 3.
        InterruptionCase{"ReaderOfTheOutputGoesAway", "sleep 1; echo '(written into nothing)'",
                         "{ printf yyy | ./dravik-setup -c; echo $? > status; } | "
                         "sed -n '/<C41>/q'",
                         3, ""}),
    [](const ::testing::TestParamInfo<InterruptionCase>& info) {
      return std::string(info.param.name);
    });

// Every failing restore command is told with its error output.
TEST(Safety, FailingRestoreCommandsAreReported) {
  Distribution dist;
  WriteIndexLanguageFiles(dist);
  dist.Write("Install.conf",
             "[Install]\nfalse\n\n[Restore]\ncp /var/backups/none /usr/bin/dravik\ntrue\n");
  SandboxOptions options;
  options.input = "yyy";
  SandboxRun run = RunInstaller(dist, "-c", options);
  EXPECT_NE(run.out.find(C(38) + "\n" + C(43) + "\ncp /var/backups/none /usr/bin/dravik\n" +
                         "cp: cannot stat '/var/backups/none': No such file or directory\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.status, 1);
}

// A backup that fails (the disk is full) must leave the previous
// installation alone: nothing is installed, nothing "restored" from the
// broken copy, and the reason is shown.
TEST(Safety, FailingBackupStopsBeforeAnythingIsInstalled) {
  Distribution dist;
  WriteIndexLanguageFiles(dist);
  dist.Write("Install.conf", InterruptedScript("true"));
  SandboxOptions options;
  options.workingDir = dist.Dir();
  std::string big = kPrevious + std::string(256 * 1024, '#') + "\n";
  options.seeds["/usr/bin/dravik"] = big;
  dist.Write("previous", big);
  SandboxRun run = RunInSandbox(
      "mkdir -p /var/backups/dravik-test && "
      "mount -t tmpfs -o size=64k dravik-full /var/backups/dravik-test && "
      "printf yyy | ./dravik-setup -c; echo status=$?; b=/usr/bin; cmp -s $b/dravik ./previous && "
      "echo same",
      options);
  EXPECT_NE(
      run.out.find(C(40) + "\n" + C(43) + "\ncp /usr/bin/dravik /var/backups/dravik-test/dravik\n"),
      std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("No space left on device"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(C(ConsoleText::BackupFailed) + "\nstatus=2\nsame\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find(C(41)), std::string::npos) << "no installation after a failed backup";
  EXPECT_EQ(run.out.find(C(38) + C(44)), std::string::npos) << "no restore";
}

// A second installer started while the first installs: it says so and ends
// before it runs anything, and the first finishes undisturbed.
TEST(Safety, SecondInstallerWaitsItsTurn) {
  Distribution dist;
  WriteIndexLanguageFiles(dist);
  dist.Write("Install.conf",
             "[Install]\nsleep 1.25\ntouch /etc/first-installed\n\n"
             "[CleanUp]\ntouch /etc/cleaned-up\n");
  SandboxOptions options;
  options.workingDir = dist.Dir();
  // The first installer is at its first command once that command runs (a
  // file it wrote would wait in the transaction's view until the list ends).
  SandboxRun run = RunInSandbox(
      "printf yyy | ./dravik-setup -c > /run/first.out & first=$!; "
      "until pgrep -f '^sleep 1[.]25$' > /dev/null; do sleep 0.05; done; "
      "printf yyy | ./dravik-setup -c; echo second=$?; wait $first; echo first=$?; "
      "echo holder=$first",
      options);
  // The line names the process that holds the lock: the first installer.
  std::size_t holder = run.out.rfind("holder=");
  ASSERT_NE(holder, std::string::npos) << run.out << run.err;
  std::string pid = run.out.substr(holder + 7, run.out.size() - holder - 8);
  EXPECT_EQ(run.out,
            "<C" + std::to_string(ConsoleText::LockHeld) + " " + pid +
                ">\nsecond=2\nfirst=0\nholder=" + pid + "\n")
      << run.err;
  EXPECT_TRUE(run.Changed("added /etc/first-installed"));
  EXPECT_TRUE(run.Changed("added /etc/cleaned-up"));
}

}  // namespace
