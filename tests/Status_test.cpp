// dravik-setup --status: whether dravik is installed, which version, and
// whether every entry the installation recorded is as it left it. Each case
// installs in a sandbox of its own, changes what the case changes, then
// asks; the record is what the installer wrote, never one made by the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Harness.h"

namespace {

const std::string kSource = DRAVIK_SOURCE_DIR;
const std::string kAsk = "./dravik-setup --status; echo \"status $?\"";

struct StatusCase {
  const char* name;
  std::string before;    // shell lines run before the question
  int status;            // what --status ends with
  std::string expected;  // its output, whole
};

const char kIntact[] = "dravik 1.0.0 is installed; 3 recorded entries are as Setup left them.\n";
const char kChangedHeading[] = "dravik 1.0.0 is installed, but entries Setup recorded have changed since:\n";
const char kNotInstalled[] = "dravik is not installed: Setup holds no record of an installation.\n";
// The product's program is named through a variable: the installer refuses
// to run while a command line (the test's own shell's) names it.
const std::string kInstall = "b=/usr/bin; ./dravik-setup --yes > /dev/null 2>&1 || echo 'install failed'; ";

TEST(Status, SaysWhetherEveryRecordedEntryIsAsTheInstallationLeftIt) {
  const StatusCase cases[] = {
      {"not installed", "", 3, kNotInstalled},
      {"intact", kInstall, 0, kIntact},
      // Only what the entry is counts, not when it was written.
      {"rewritten with the same bytes",
       kInstall + "cp $b/dravik /tmp/d; sleep 0.01; cat /tmp/d > $b/dravik; touch /etc/dravik/dravik.conf; ",
       0, kIntact},
      {"changed content", kInstall + "echo '# edited' >> /etc/dravik/dravik.conf; ", 1,
       std::string(kChangedHeading) + "changed /etc/dravik/dravik.conf (file, 0644, root:root): content\n"},
      {"changed mode", kInstall + "chmod 700 $b/dravik; ", 1,
       std::string(kChangedHeading) + "changed /usr/bin/dravik (file, 0700, root:root): mode 0755 -> 0700\n"},
      {"changed owner and removed",
       kInstall + "chown nobody $b/dravik; rm /usr/share/doc/dravik/COPYING; ", 1,
       std::string(kChangedHeading) +
           "changed /usr/bin/dravik (file, 0755, nobody:root): owner root:root -> nobody:root\n"
           "removed /usr/share/doc/dravik/COPYING (file, 0644, root:root)\n"},
      {"replaced by a link", kInstall + "ln -sf /bin/sh $b/dravik; ", 1,
       std::string(kChangedHeading) +
           "changed /usr/bin/dravik (symbolic link, 0777, root:root): kind file -> symbolic link\n"},
      {"after an uninstallation", kInstall + "./dravik-setup -u > /dev/null 2>&1; ", 3, kNotInstalled},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    Distribution distribution;
    SandboxOptions options;
    options.workingDir = distribution.Dir();
    SandboxRun run = RunInSandbox(c.before + kAsk, options);
    EXPECT_EQ(run.out, c.expected + "status " + std::to_string(c.status) + "\n");
    // Asking changes nothing: the only entries the run added are the
    // product's and the record (none at all when nothing was installed).
    for (const std::string& change : run.changes) {
      EXPECT_EQ(change.find("/var/log/"), std::string::npos) << "--status writes no log: " << change;
    }
  }
}

// An ordinary user cannot read root's record: --status says so and ends
// with status 2, not with "not installed".
TEST(Status, AnOrdinaryUserIsToldThatOnlyRootCanRead) {
  Distribution distribution;
  SandboxOptions options;
  options.user = 65534;
  SandboxRun run = RunInstaller(distribution, "--status", options);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "Error: only the superuser (root) can read the record of the installation.\n");
}

// The record is written after the installation succeeded, by the installer
// itself: root's alone, in root's state directory.
TEST(Status, TheRecordIsRootsAlone) {
  Distribution distribution;
  SandboxOptions options;
  options.workingDir = distribution.Dir();
  SandboxRun run = RunInSandbox(
      kInstall + "stat -c '%a %U %n' /var/lib/dravik-setup /var/lib/dravik-setup/installed; "
                 "head -2 /var/lib/dravik-setup/installed; grep -c '^entry ' /var/lib/dravik-setup/installed",
      options);
  EXPECT_EQ(run.out,
            "700 root /var/lib/dravik-setup\n600 root /var/lib/dravik-setup/installed\n"
            "dravik-setup installation record 1\nversion 1.0.0\n3\n");
}

// A failed installation leaves the record of the previous one: after the
// restore, the previous installation is back as it was recorded, which is
// what --status then checks. A failed restore shows in its answer.
TEST(Status, AFailedInstallationKeepsThePreviousRecordAndStatusChecksTheRestore) {
  Distribution good, failing;
  std::string script = failing.Read("Install.conf");
  std::size_t install = script.find("[Install]\n");
  std::size_t end = script.find("\n\n", install);
  ASSERT_NE(end, std::string::npos);
  failing.Write("Install.conf", script.substr(0, install) +
                                    "[Install]\ncp dravik.conf /usr/bin/dravik\nchmod 600 /usr/bin/dravik\nfalse" +
                                    script.substr(end));
  SandboxOptions options;
  options.workingDir = good.Dir();
  SandboxRun run = RunInSandbox(kInstall + "cd " + Quote(failing.Dir()) +
                                    " && ./dravik-setup --yes > /dev/null 2>&1; echo \"failed $?\"; cd " +
                                    Quote(good.Dir()) + " && " + kAsk,
                                options);
  EXPECT_EQ(run.out, std::string("failed 1\n") + kIntact + "status 0\n");
  // Without a backup to restore from, the restore removes the product, and
  // the previous record names every entry that is gone.
  std::size_t backup = script.find("[Backup]\n");
  std::size_t backupEnd = script.find("\n\n", backup);
  ASSERT_NE(backupEnd, std::string::npos);
  std::string withoutBackup = script.substr(0, backup) + "[Backup]\ntrue" + script.substr(backupEnd);
  install = withoutBackup.find("[Install]\n");
  end = withoutBackup.find("\n\n", install);
  failing.Write("Install.conf", withoutBackup.substr(0, install) + "[Install]\nfalse" + withoutBackup.substr(end));
  run = RunInSandbox(kInstall + "cd " + Quote(failing.Dir()) +
                         " && ./dravik-setup --yes > /dev/null 2>&1; echo \"failed $?\"; cd " + Quote(good.Dir()) +
                         " && " + kAsk,
                     options);
  EXPECT_EQ(run.out, std::string("failed 1\n") + kChangedHeading +
                         "removed /usr/bin/dravik (file, 0755, root:root)\n"
                         "removed /etc/dravik/dravik.conf (file, 0644, root:root)\n"
                         "removed /usr/share/doc/dravik/COPYING (file, 0644, root:root)\n"
                         "status 1\n");
}

// --report=json: the same answer as JSON lines that the schema accepts,
// the outcome naming the version and each changed entry.
TEST(Status, TheReportGivesTheSameAnswer) {
  Distribution distribution;
  SandboxOptions options;
  options.workingDir = distribution.Dir();
  const std::string validate = Quote(kSource + "/tests/validate_report.py") + " " +
                               Quote(kSource + "/docs/report.schema.json") + " /tmp/status.jsonl";
  SandboxRun run = RunInSandbox(
      kInstall + "chmod 600 $b/dravik; ./dravik-setup --status --report=json > /tmp/status.jsonl "
                 "2> /tmp/status.txt; echo \"status $?\"; " +
          validate + "; tail -n 1 /tmp/status.jsonl; cat /tmp/status.txt",
      options);
  std::vector<std::string> lines;
  for (std::size_t at = 0, next; at < run.out.size(); at = next + 1) {
    next = run.out.find('\n', at);
    if (next == std::string::npos) next = run.out.size();
    lines.push_back(run.out.substr(at, next - at));
  }
  ASSERT_GE(lines.size(), 5u) << run.out;
  EXPECT_EQ(lines[0], "status 1");
  EXPECT_EQ(lines[1].rfind("valid ", 0), 0u) << lines[1];
  const std::string& outcome = lines[2];
  for (const char* part :
       {"\"event\":\"outcome\",\"reason\":\"installed, but changed\",\"status\":1,\"installed\":\"1.0.0\","
        "\"entries\":\"3\",\"changes\":[{\"path\":\"/usr/bin/dravik\",\"change\":\"changed\",\"kind\":\"file\","
        "\"mode\":\"0600\",\"owner\":\"root:root\",\"differences\":[\"mode 0755 -> 0600\"]}]}"}) {
    EXPECT_NE(outcome.find(part), std::string::npos) << outcome;
  }
  std::string heading = kChangedHeading;
  EXPECT_EQ(lines[3], heading.substr(0, heading.size() - 1)) << "the text goes to standard error";
  EXPECT_EQ(lines[4], "changed /usr/bin/dravik (file, 0600, root:root): mode 0755 -> 0600");
}

// A --transaction installation records what its commits put on the system,
// the setup actions' commits included: pppd made set-user-id is checked too.
TEST(Status, ATransactionRecordsWhatItsCommitsChanged) {
  Distribution distribution;
  SandboxOptions options;
  options.workingDir = distribution.Dir();
  SandboxRun run = RunInSandbox(
      "./dravik-setup --transaction --yes --set-user-id=yes > /dev/null 2>&1 || echo 'install failed'; " + kAsk +
          "; grep '^entry ' /var/lib/dravik-setup/installed | sed 's/.* //' | sort; "
          "chmod 755 /usr/sbin/pppd; " + kAsk,
      options);
  std::string out = run.out;
  std::size_t first = out.find("status 0\n");
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_EQ(out.find("dravik 1.0.0 is installed; 6 recorded entries"), 0u) << out;
  for (const char* path : {"/etc/dravik\n", "/etc/dravik/dravik.conf\n", "/usr/bin/dravik\n",
                           "/usr/share/doc/dravik/COPYING\n", "/usr/sbin/pppd\n"}) {
    EXPECT_NE(out.find(path, first), std::string::npos) << path << " not recorded:\n" << out;
  }
  EXPECT_EQ(out.find("/var/lib/dravik-setup", first), std::string::npos) << "the installer's own files are no entries";
  EXPECT_NE(out.find(kChangedHeading + std::string("changed /usr/sbin/pppd (file, 0755, root:root): mode 4755 -> 0755\n"
                                                   "status 1\n")),
            std::string::npos)
      << out;
}

}  // namespace
