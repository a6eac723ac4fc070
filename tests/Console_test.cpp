// The console installation dialogue and the console uninstaller, run whole
// through the real dravik-setup inside the sandbox. The language files make
// console text n read "<Cn>", so each test states the complete output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Harness.h"
#include "lang/MessageIndex.h"

namespace {

std::string C(std::size_t index) { return "<C" + std::to_string(index) + ">"; }


// The prerequisite report when all eleven are present.
std::string AllPresent() {
  std::string report = C(3) + "\n";
  for (const char* label : kPrerequisiteConsoleLabels) report += label + C(4) + "\n";
  return report;
}

const std::string kOpening = C(1) + "\n\n";
const std::string kNoPrevious = "\n" + C(38) + C(39) + "\n\n";
// The search found a previous installation; the backup list printed "(backup)".
const std::string kPreviousSaved = "\n" + C(38) + "\n" + C(40) + "(backup)\n" + C(44) + "\n\n";
const std::string kQuestion = C(49) + "\n" + C(50) + "\n\n" + C(51) + "\n\n";
const std::string kPppdQuestion = "\n\n" + C(52) + "\n";
const std::string kIpQuestion = "\n" + C(55) + "\n" + C(56) + "\n" + C(57) + "\n\n";
const std::string kCleanUpEnd = "(clean-up)\n" + C(44) + "\n\n";
// The last line of a successful installation: how to start dravik.
const std::string kHowToStart = C(ConsoleText::HowToStart) + "\n";
// The last lines of a failed installation whose restore succeeded: how it
// ended, and where the whole error output is kept.
const std::string kFailedEnd =
    "\n" + C(ConsoleText::FailedInstallRestored) + "\n<C112 /run/dravik-setup/stdout>\n";
// What cp writes to its error output for a missing source.
const std::string kCpComplaint = "cp: cannot stat 'no-such-file': No such file or directory\n";

// Each list announces on standard output when it runs, so the transcript
// shows the order of the lists among the texts.
const std::string kBackup =
    "[Backup]\n"
    "mkdir -p /var/backups/dravik-test\n"
    "cp -p /usr/bin/dravik /var/backups/dravik-test/dravik\n"
    "echo '(backup)'\n";
const std::string kCleanUp =
    "[CleanUp]\n"
    "rm -rf /var/backups/dravik-test\n"
    "echo '(clean-up)'\n";
const std::string kRestore =
    "[Restore]\n"
    "if test -f /var/backups/dravik-test/dravik; then cp -p /var/backups/dravik-test/dravik "
    "/usr/bin/dravik; else rm -f /usr/bin/dravik; fi\n"
    "echo '(restore)'\n";
const std::string kInstall =
    "[Install]\n"
    "cp dravik /usr/bin/dravik\n"
    "ln -sf /usr/bin/dravik /usr/local/bin/dravik\n"
    "echo '(install)'\n";
const std::string kInstallOutput = " /usr/bin/dravik\n /usr/local/bin/dravik\n(install)\n";

std::string Script(const std::string& install, const std::string& uninstall = "") {
  std::string script = "# test script\n" + kBackup + "\n" + install + "\n" + kCleanUp + "\n" +
                       kRestore + "\n";
  if (!uninstall.empty()) script += uninstall + "\n";
  return script;
}

// An earlier version of the product, with bytes that a careless copy would
// change.
const std::string kPreviousVersion = "#!/bin/sh\r\n# dravik 0.9\n\x01\xff\xfe no newline";

// The product's command line must not appear in the sandbox's own shell
// command, or the installer's process search would find that shell; the
// commands below name /usr/bin through a variable.
const std::string kBin = "b=/usr/bin; ";

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteIndexLanguageFiles(dist);
    dist.Write("dravik", "#!/bin/sh\necho 'dravik (new)'\n", 0755);
    dist.Write("ip-up.install", ShellScript("echo up > /etc/dravik-test-ip-up\n"), 0755);
    dist.Write("ip-down.install", ShellScript("echo down > /etc/dravik-test-ip-down\n"), 0755);
    dist.Write("Install.conf", Script(kInstall));
  }

  // Runs the console dialogue with `keys` as its input, then `after` in the
  // same sandbox; the result's status is the installer's.
  SandboxRun RunConsole(const std::string& keys, SandboxOptions options = {},
                        const std::string& after = "") {
    options.input = keys;
    options.workingDir = dist.Dir();
    return RunInSandbox(kBin + "./dravik-setup -c; s=$?; " + after + "exit $s", options);
  }

  Distribution dist;
};

TEST_F(ConsoleTest, YesInstallsAndRunsBothSetupActions) {
  SandboxRun run = RunConsole("yyy", {}, "echo \"pppd mode $(stat -c %a /usr/sbin/pppd)\"; ");
  EXPECT_EQ(run.out, kOpening + AllPresent() + kNoPrevious + kQuestion + C(41) + "\n" +
                         kInstallOutput + kPppdQuestion + "\n" + C(54) + kIpQuestion + C(59) +
                         "\n" + C(46) + kCleanUpEnd + kHowToStart + "pppd mode 4755\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.Changed("added /usr/bin/dravik"));
  EXPECT_TRUE(run.Changed("added /usr/local/bin/dravik"));
  EXPECT_TRUE(run.Changed("added /etc/dravik-test-ip-up"));
  EXPECT_TRUE(run.Changed("added /etc/dravik-test-ip-down"));
  EXPECT_FALSE(run.Changed("added /var/backups/dravik-test/")) << "no backup without a previous one";
  EXPECT_FALSE(run.keptCapture) << "the clean-up removes the capture file";
}

TEST_F(ConsoleTest, YesOverAPreviousInstallationAndNoToTheSetupQuestions) {
  SandboxOptions options;
  options.seeds["/usr/bin/dravik"] = kPreviousVersion;
  SandboxRun run = RunConsole("ynX", options,
                              "echo \"pppd mode $(stat -c %a /usr/sbin/pppd)\"; $b/dravik; ");
  EXPECT_EQ(run.out, kOpening + AllPresent() + kPreviousSaved + kQuestion + C(41) + "\n" +
                         kInstallOutput + kPppdQuestion + kIpQuestion + "\n" + C(45) +
                         kCleanUpEnd + kHowToStart + "pppd mode 755\n" + "dravik (new)\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(run.Changed("added /etc/dravik-test-ip-up"));
  EXPECT_FALSE(run.Changed("added /var/backups/dravik-test/")) << "the clean-up removes the backup";
}

// Unattended, with standard input closed, the dialogue is the one a person
// gives by typing the same answers: yes to the installation, the setup
// actions as the options say (no when not given).
TEST_F(ConsoleTest, AnUnattendedRunIsTheDialogueWithTheAnswersGiven) {
  const std::pair<std::string, std::string> cases[] = {
      {"--yes --set-user-id=yes --ip-scripts=yes", "yyy"},
      {"--yes", "ynn"},
      {"--yes --ip-scripts=yes", "yny"},
      {"-c --yes --set-user-id=yes", "yyn"},
  };
  const std::string observe = "echo \"pppd mode $(stat -c %a /usr/sbin/pppd)\"; ";
  for (const auto& [options, keys] : cases) {
    SCOPED_TRACE(options);
    SandboxRun typed = RunConsole(keys, {}, observe);
    SandboxOptions sandbox;
    sandbox.workingDir = dist.Dir();
    SandboxRun unattended = RunInSandbox(kBin + "./dravik-setup " + options + " <&-; s=$?; " + observe + "exit $s", sandbox);
    EXPECT_EQ(unattended.out, typed.out);
    EXPECT_EQ(unattended.status, 0) << unattended.err;
    EXPECT_EQ(unattended.changes, typed.changes);
  }
  // The uninstaller asks nothing already: --yes leaves it as it is.
  SandboxOptions sandbox;
  sandbox.workingDir = dist.Dir();
  SandboxRun plain = RunInSandbox("./dravik-setup -u </dev/null", sandbox);
  SandboxRun unattended = RunInSandbox("./dravik-setup -u --yes <&-", sandbox);
  EXPECT_EQ(unattended.out, plain.out);
  EXPECT_EQ(unattended.status, plain.status);
  // The unattended trial lists what that run would change, changing nothing.
  SandboxRun trial = RunInSandbox("./dravik-setup --trial --yes --set-user-id=yes <&-", sandbox);
  EXPECT_EQ(trial.status, 0) << trial.out << trial.err;
  EXPECT_NE(trial.out.find("added /usr/bin/dravik"), std::string::npos) << trial.out;
  EXPECT_NE(trial.out.find("/usr/sbin/pppd"), std::string::npos) << trial.out;
  EXPECT_TRUE(trial.changes.empty()) << trial.changes.front();
}

TEST_F(ConsoleTest, FailedSetupActionsAreReportedAndTheDialogueEnds) {
  // pppd is found in /usr/bin, so /usr/sbin/pppd cannot be changed; the
  // ip-up script fails, the ip-down script still runs.
  SandboxOptions options;
  options.seeds["/usr/bin/pppd"] = ShellScript("exit 0\n");
  options.removals = {"/usr/sbin/pppd"};
  dist.Write("ip-up.install", ShellScript("exit 1\n"), 0755);
  SandboxRun run = RunConsole("yyy", options);
  EXPECT_EQ(run.out, kOpening + AllPresent() + kNoPrevious + kQuestion + C(41) + "\n" +
                         kInstallOutput + kPppdQuestion + "\n" + C(53) +
                         "\nchmod: cannot access '/usr/sbin/pppd': No such file or directory\n" +
                         kIpQuestion + C(58) + "\n" + C(46) + kCleanUpEnd +
                         C(ConsoleText::EndSetUidFailed) + "\n");
  // Installed, but a setup step failed.
  EXPECT_EQ(run.status, 4) << run.err;
  EXPECT_TRUE(run.Changed("added /etc/dravik-test-ip-down"));
}

// An empty install list means a damaged script, not a finished installation.
TEST_F(ConsoleTest, AnEmptyInstallListIsRefused) {
  dist.Write("Install.conf", Script("[Install]\n"));
  SandboxRun run = RunConsole("ynn");
  EXPECT_EQ(run.out, kOpening + C(ConsoleText::ScriptNoInstallCommands) + "\n");
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_TRUE(run.changes.empty());
}

struct DeclineCase {
  const char* name;
  std::string keys;
  bool previous;
};
// A failure names the case, not the parameter's bytes.
void PrintTo(const DeclineCase& c, std::ostream* out) { *out << c.name; }

class ConsoleDeclineTest : public ConsoleTest,
                           public ::testing::WithParamInterface<DeclineCase> {};

TEST_P(ConsoleDeclineTest, InstallsNothingAndRestoresOnlyASavedInstallation) {
  const DeclineCase& param = GetParam();
  SandboxOptions options;
  if (param.previous) options.seeds["/usr/bin/dravik"] = kPreviousVersion;
  SandboxRun run = RunConsole(param.keys, options, "cat $b/dravik 2>/dev/null; ");
  // The last line says that dravik was not installed.
  const std::string notInstalled = C(ConsoleText::NotInstalled) + "\n";
  if (param.previous) {
    EXPECT_EQ(run.out, kOpening + AllPresent() + kPreviousSaved + kQuestion + C(42) +
                           "(restore)\n" + C(44) + "\n" + "\n" + C(45) + kCleanUpEnd + notInstalled +
                           kPreviousVersion);
  } else {
    EXPECT_EQ(run.out,
              kOpening + AllPresent() + kNoPrevious + kQuestion + C(46) + kCleanUpEnd + notInstalled);
    EXPECT_TRUE(run.changes.empty()) << run.changes.front();
  }
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(run.Changed("added /usr/local/bin/dravik"));
  EXPECT_FALSE(run.keptCapture);
}

INSTANTIATE_TEST_SUITE_P(
    ConsoleAnswers, ConsoleDeclineTest,
    ::testing::Values(DeclineCase{"NWithPrevious", "n", true},
                      DeclineCase{"EnterWithoutPrevious", "\n", false},
                      DeclineCase{"EndOfInputWithoutPrevious", "", false},
                      DeclineCase{"OtherLetterWithPrevious", "Nyy", true}),
    [](const auto& info) { return std::string(info.param.name); });

class ConsoleFailedInstallTest : public ConsoleTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ConsoleFailedInstallTest, RestoresAndStopsAtTheFailingCopy) {
  bool previous = GetParam();
  dist.Write("Install.conf", Script("[Install]\n"
                                    "cp dravik /usr/bin/dravik\n"
                                    "cp no-such-file /usr/share/dravik-test/data\n"
                                    "echo '(never)'\n"));
  SandboxOptions options;
  if (previous) options.seeds["/usr/bin/dravik"] = kPreviousVersion;
  SandboxRun run =
      RunConsole("yyy", options, "echo '(after)'; cat $b/dravik 2>/dev/null; ");
  EXPECT_EQ(run.out, kOpening + AllPresent() + (previous ? kPreviousSaved : kNoPrevious) +
                         kQuestion + C(41) + "\n" +
                         " /usr/bin/dravik\n /usr/share/dravik-test/data\n" + C(43) + "\n\n" +
                         C(48) + "\ncp no-such-file /usr/share/dravik-test/data\n\n" +
                         kCpComplaint + "\n" + C(38) +
                         "(restore)\n" + C(44) + "\n" + kFailedEnd + "(after)\n" +
                         (previous ? kPreviousVersion : ""));
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_FALSE(run.Changed("added /usr/bin/dravik"));
  EXPECT_TRUE(run.keptCapture) << "no clean-up after a failed installation";
  if (previous) {
    EXPECT_TRUE(run.Changed("added /var/backups/dravik-test/")) << "the clean-up did not run";
  }
}

INSTANTIATE_TEST_SUITE_P(ConsolePrevious, ConsoleFailedInstallTest, ::testing::Bool(),
                         [](const auto& info) {
                           return std::string(info.param ? "WithPrevious" : "WithoutPrevious");
                         });

// The departure from cutting: a long entry runs whole, with its complete
// error redirection, while the text that reports it is cut at 255 bytes.
TEST_F(ConsoleTest, ALongFailingEntryRunsWholeAndItsReportIsCut) {
  std::string entry = "cp no-such-file /usr/share/";
  entry += std::string(250 - entry.size(), 'd');
  ASSERT_EQ(entry.size(), 250u);
  dist.Write("Install.conf", Script("[Install]\n" + entry + "\n"));
  SandboxRun run = RunConsole("yyy");
  std::string report = (C(48) + "\n" + entry + "\n").substr(0, 255);
  EXPECT_EQ(run.out, kOpening + AllPresent() + kNoPrevious + kQuestion + C(41) + "\n" +
                         entry.substr(entry.rfind(' ')) + "\n" + C(43) + "\n\n" + report + "\n" +
                         kCpComplaint + "\n" + C(38) + "(restore)\n" + C(44) + "\n" + kFailedEnd);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.find("no-such-file"), std::string::npos)
      << "cp's complaint belongs in the capture file: " << run.err;
}

TEST_F(ConsoleTest, ReadsTheScriptBeforeTheSuperUserCheck) {
  dist.Remove("Install.conf");
  SandboxOptions options;
  options.user = 65534;
  SandboxRun run = RunConsole("yyy", options);
  EXPECT_EQ(run.out, kOpening + "Error: Install.conf file not found!\n");
  EXPECT_EQ(run.status, 2) << run.err;
}

TEST_F(ConsoleTest, StopsWhenNotTheSuperUser) {
  for (const auto& [lang, prefix] :
       {std::pair<const char*, const char*>{"LANG=C", "<C"}, {"LANG=hu_HU", "<HC"}}) {
    SCOPED_TRACE(lang);
    SandboxOptions options;
    options.user = 65534;
    options.environment = {lang};
    options.seeds["/usr/bin/dravik"] = kPreviousVersion;
    SandboxRun run = RunConsole("yyy", options);
    EXPECT_EQ(run.out, std::string(prefix) + "1>\n\n" + prefix + "37>\n");
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_FALSE(run.keptCapture) << "no command ran";
  }
}

TEST_F(ConsoleTest, StopsWhileTheProductRuns) {
  SandboxOptions options;
  options.seeds["/usr/bin/dravik"] = ShellScript("sleep 30\n");
  options.input = "yyy";
  options.workingDir = dist.Dir();
  SandboxRun run = RunInSandbox(kBin + "$b/dravik & sleep 0.3; ./dravik-setup -c; s=$?; kill $!; exit $s",
                                options);
  EXPECT_EQ(run.out, kOpening + C(36) + "\n");
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_FALSE(run.Changed("added /var/backups/dravik-test/")) << "no backup ran";
}

struct MissingCase {
  const char* name;
  const char* removed;
  std::size_t labelsPresent;  // labels reported present before the missing one
  int explanation;
};
void PrintTo(const MissingCase& c, std::ostream* out) { *out << c.name; }

class ConsoleMissingPrerequisiteTest : public ConsoleTest,
                                       public ::testing::WithParamInterface<MissingCase> {};

TEST_P(ConsoleMissingPrerequisiteTest, ExplainsAndStops) {
  const MissingCase& param = GetParam();
  SandboxOptions options;
  options.removals = {param.removed};
  options.seeds["/usr/bin/dravik"] = kPreviousVersion;
  SandboxRun run = RunConsole("yyy", options);
  std::string report = C(3) + "\n";
  for (std::size_t i = 0; i < param.labelsPresent; ++i) report += kPrerequisiteConsoleLabels[i] + C(4) + "\n";
  report += kPrerequisiteConsoleLabels[param.labelsPresent] + C(5) + "\n";
  report += "\n" + C(param.explanation) + "\n" + C(param.explanation + 1) + "\n" +
            C(param.explanation + 2) + "\n";
  EXPECT_EQ(run.out, kOpening + report);
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_TRUE(run.changes.empty()) << "nothing was backed up or installed";
}

INSTANTIATE_TEST_SUITE_P(
    ConsolePrerequisites, ConsoleMissingPrerequisiteTest,
    ::testing::Values(MissingCase{"Chat", "/usr/sbin/chat", 2, 9},
                      MissingCase{"TrayIconModule", "/etc/perl/Gtk2/TrayIcon.pm", 8, 27},
                      MissingCase{"Wget", "/usr/bin/wget", 10, 33}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleTest, UninstallReportsEachFailureAndRunsEveryCommand) {
  dist.Write("Install.conf", Script(kInstall,
                                    "[UnInstall]\n"
                                    "rm /usr/bin/dravik\n"
                                    "rm /usr/bin/no-such-file\n"
                                    "false\n"
                                    "echo '(last)'\n"));
  SandboxOptions options;
  options.seeds["/usr/bin/dravik"] = kPreviousVersion;
  options.workingDir = dist.Dir();
  SandboxRun run = RunInSandbox("./dravik-setup -u", options);
  // Each failure: the text, the command line, what it wrote to its error
  // output.
  EXPECT_EQ(run.out, kOpening + C(47) + C(43) + "\nrm /usr/bin/no-such-file\n" +
                         "rm: cannot remove '/usr/bin/no-such-file': No such file or directory\n" +
                         C(43) + "\nfalse\n" + "(last)\n" + C(44) + "\n");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(run.Changed("removed /usr/bin/dravik"));
  EXPECT_TRUE(run.keptCapture) << "the uninstaller leaves the capture file";
}

TEST_F(ConsoleTest, UninstallWithoutASectionRunsNothing) {
  SandboxOptions options;
  options.workingDir = dist.Dir();
  SandboxRun run = RunInSandbox("./dravik-setup --uninstall", options);
  EXPECT_EQ(run.out, kOpening + C(ConsoleText::NothingInstalled) + "\n\n" + C(47) + C(44) + "\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.changes.empty());
  EXPECT_FALSE(run.keptCapture);
}

// The shipped sample distribution, unattended: install with both setup
// actions, then uninstall in the same sandbox; the product is gone again.
TEST(ConsoleSampleTest, InstallsAndUninstallsTheSampleProduct) {
  Distribution dist;
  SandboxOptions options;
  options.workingDir = dist.Dir();
  SandboxRun run = RunInSandbox(
      kBin + "printf yyy | ./dravik-setup -c > install.log || exit 10; "
      "$b/dravik --version || exit 11; ./dravik-setup -u > uninstall.log || exit 12; "
      "echo \"pppd mode $(stat -c %a /usr/sbin/pppd)\"",
      options);
  EXPECT_EQ(run.status, 0) << run.err << dist.Read("install.log") << dist.Read("uninstall.log");
  EXPECT_FALSE(run.Changed("added /usr/bin/dravik"));
  EXPECT_NE(run.out.find("pppd mode 755\n"), std::string::npos)
      << "the uninstallation took back the set-user-id bit: " << run.out;
}

// A language option beside -c or -u, in either order, picks the language
// whatever LANG says; -c with -u is a usage error before anything runs.
TEST_F(ConsoleTest, ALanguageOptionStandsBesideTheFrontEnd) {
  const struct {
    const char* arguments;
    const char* lang;
    const char* firstLine;
  } cases[] = {
      {"-c -m", "LANG=C", "<HC1>\n"},
      {"-m -c", "LANG=C", "<HC1>\n"},
      {"-u -e", "LANG=hu_HU", "<C1>\n"},
      {"-u -m", "LANG=C", "<HC1>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    SandboxOptions options;
    options.environment = {c.lang};
    options.input = "n";
    options.workingDir = dist.Dir();
    SandboxRun run = RunInSandbox(std::string("./dravik-setup ") + c.arguments, options);
    EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1), c.firstLine) << run.out;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
  }
  SandboxOptions options;
  options.workingDir = dist.Dir();
  SandboxRun run = RunInSandbox("./dravik-setup -c -u", options);
  EXPECT_EQ(run.out.rfind("dravik-setup: only one of -c and -u can be given.\n", 0), 0u) << run.out;
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(run.changes.empty());
}

// An ordinary user's uninstallation is refused before any command runs.
TEST_F(ConsoleTest, UninstallByAnOrdinaryUserRunsNothing) {
  dist.Write("Install.conf", Script(kInstall, "[UnInstall]\nrm -f /usr/bin/dravik\necho '(ran)'\n"));
  for (const auto& [lang, prefix] :
       {std::pair<const char*, const char*>{"LANG=C", "<C"}, {"LANG=hu_HU", "<HC"}}) {
    SCOPED_TRACE(lang);
    SandboxOptions options;
    options.user = 65534;
    options.environment = {lang};
    options.seeds["/usr/bin/dravik"] = kPreviousVersion;
    options.workingDir = dist.Dir();
    SandboxRun run = RunInSandbox("./dravik-setup -u", options);
    EXPECT_EQ(run.out, std::string(prefix) + "1>\n\n" + prefix + "107>\n");
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_TRUE(run.changes.empty());
  }
}

// pppd's mode from before the installation is kept root-only and put back by
// the uninstallation; a pppd that was set-user-id already is left alone.
TEST_F(ConsoleTest, UninstallPutsBackPppdsModeOnlyWhenTheInstallerChangedIt) {
  dist.Write("Install.conf", Script(kInstall, "[UnInstall]\nrm -f /usr/bin/dravik /usr/local/bin/dravik\n"));
  for (int before : {0755, 04755}) {
    SCOPED_TRACE(before);
    SandboxOptions options;
    options.seedModes["/usr/sbin/pppd"] = before;
    options.workingDir = dist.Dir();
    SandboxRun run = RunInSandbox(
        "printf yyy | ./dravik-setup -c > install.log || exit 10; "
        "stat -c 'record %a %U' /var/lib/dravik-setup/pppd-mode 2>/dev/null; "
        "./dravik-setup -u > uninstall.log || exit 11; cat uninstall.log; "
        "echo \"pppd mode $(stat -c %a /usr/sbin/pppd)\"; "
        "test -e /var/lib/dravik-setup/pppd-mode && echo 'record kept'; exit 0",
        options);
    EXPECT_EQ(run.status, 0) << run.err << dist.Read("install.log");
    std::string uninstall = kOpening + C(47) + C(44) + "\n";
    if (before == 0755) {
      EXPECT_EQ(run.out, "record 600 root\n" + uninstall + "<C109 0755>\npppd mode 755\n");
    } else {
      EXPECT_EQ(run.out, uninstall + "pppd mode 4755\n");
    }
  }
}

}  // namespace
