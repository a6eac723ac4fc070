// By default the installer does exactly what its script says: each case
// runs the same command lines twice, in fresh sandboxes, once with a plain
// shell (the install list up to its first failure, then the restore list)
// and once with the installer's console answering yes to the installation
// and no to both setup actions. What the commands did must read the same,
// byte for byte and by metadata. The cases are things real install scripts
// do that a deferred copy of the system would get wrong: changes made by
// others meanwhile, services and their logs, a restore that moves a saved
// file back, hard links, inode flags, a mount point's own directory, times,
// free space, holes, and a real package installed with dpkg.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Harness.h"

namespace {

struct FaithfulCase {
  const char* name;
  std::string before;   // run first, as root, in both sandboxes
  std::string install;  // [Install], one command a line
  std::string restore;  // [Restore], one command a line
  std::string during;   // run by somebody else once the install list is through
  std::string observe;  // prints what is compared
  std::string shows;    // what the plain run's observation shows, for certain
  // The sandbox's layers kept in memory, as a live system's root is.
  bool inMemory = false;
  // With --transaction: empty when the run gives what the plain run gives,
  // else the reason its commit is refused with, before anything changed.
  std::string refusedFor = "";
  // The installer's exit status when it gives the plain run's result.
  int status = 0;
  // What a transaction does not yet give, and why; the case is skipped
  // with --transaction until it does.
  const char* transactionGap = nullptr;
};

void PrintTo(const FaithfulCase& c, std::ostream* out) { *out << c.name; }

// Runs `script` in a sandbox whose copy-on-write layers are in memory when
// `inMemory`.
SandboxRun RunLayered(const std::string& script, const SandboxOptions& options, bool inMemory) {
  const char* saved = std::getenv("TMPDIR");
  std::string previous = saved ? saved : "";
  if (inMemory) ::setenv("TMPDIR", "/dev/shm", 1);
  SandboxRun run = RunInSandbox(script, options);
  if (inMemory) saved ? ::setenv("TMPDIR", previous.c_str(), 1) : ::unsetenv("TMPDIR");
  return run;
}

// The lines of `list` as a shell here-document body.
std::string ListFile(const std::string& path, const std::string& list) {
  return "cat > " + path + " <<'FAITHFUL_LIST'\n" + list + "FAITHFUL_LIST\n";
}

// The install list ends by saying so, for the case's `during` to wait on.
const std::string kInstalledMark = "touch /run/faithful-installed\n";

// The plain run: every line through sh -c, as the installer would run it
// (from the distribution, with its error output captured), the install list
// up to its first failure, then the whole restore list.
std::string PlainRun(const FaithfulCase& c) {
  return c.before + "\n" + ListFile("/run/faithful-install", c.install + kInstalledMark) +
         ListFile("/run/faithful-restore", c.restore) +
         "failed=0\n"
         "while IFS= read -r line; do sh -c \"$line 2> ./stdout\" < /dev/null || { failed=1; break; }; done "
         "< /run/faithful-install\n"
         "if [ -e /run/faithful-installed ]; then\n" +
         c.during +
         "\n:\nfi\n"
         "if [ $failed = 1 ]; then\n"
         "  while IFS= read -r line; do sh -c \"$line 2> ./stdout\" < /dev/null; done < /run/faithful-restore\n"
         "fi\n"
         "echo '== observed'\n" +
         c.observe;
}

// The installer's run: the keys go through a FIFO, so that the case's
// `during` runs while the console waits at its first setup question.
std::string InstallerRun(const FaithfulCase& c, const std::string& options = "") {
  return c.before +
         "\n"
         "mkfifo /run/faithful-keys\n"
         "./dravik-setup -c " + options + " < /run/faithful-keys > /run/faithful-out 2>&1 &\n"
         "installer=$!\n"
         "exec 3> /run/faithful-keys\n"
         "printf y >&3\n"
         "while [ ! -e /run/faithful-installed ] && kill -0 $installer 2>/dev/null; do sleep 0.05; done\n"
         "if [ -e /run/faithful-installed ]; then\n" +
         c.during +
         "\n:\nfi\n"
         "printf nn >&3\n"
         "exec 3>&-\n"
         "wait $installer\n"
         "echo \"installer status $?\" >&2\n"
         "cat /run/faithful-out >&2\n"
         "echo '== observed'\n" +
         c.observe;
}

std::string Script(const FaithfulCase& c) {
  return "[Install]\n" + c.install + kInstalledMark + "\n[Restore]\n" + c.restore + "true\n\n[UnInstall]\ntrue\n";
}

std::string Observed(const std::string& out) {
  std::size_t at = out.find("== observed\n");
  return at == std::string::npos ? "(nothing observed)\n" + out : out.substr(at);
}

class Faithful : public ::testing::TestWithParam<FaithfulCase> {};

TEST_P(Faithful, ADefaultRunGivesWhatAPlainShellGives) {
  const FaithfulCase& c = GetParam();
  Distribution plainDistribution, distribution;
  distribution.Write("Install.conf", Script(c));
  SandboxOptions plainOptions;
  plainOptions.workingDir = plainDistribution.Dir();
  SandboxRun plain = RunLayered(PlainRun(c), plainOptions, c.inMemory);
  SandboxOptions options;
  options.workingDir = distribution.Dir();
  SandboxRun installer = RunLayered(InstallerRun(c), options, c.inMemory);
  // Both runs got as far as their observation, and it saw something.
  ASSERT_NE(plain.out.find("== observed\n"), std::string::npos) << plain.err;
  ASSERT_NE(Observed(plain.out).find(c.shows), std::string::npos) << plain.out << plain.err;
  EXPECT_EQ(Observed(installer.out), Observed(plain.out)) << installer.err << "\n--- plain run:\n" << plain.err;
  // Nothing the installer did on its own beside the commands (no view, no
  // commit step).
  EXPECT_EQ(installer.err.find("Applying the changes"), std::string::npos) << installer.err;
  EXPECT_EQ(installer.err.find("private view"), std::string::npos) << installer.err;
}

// What the system shows when nothing of the script reached it: the
// observation after what ran before and what others did.
std::string UntouchedRun(const FaithfulCase& c) {
  return c.before + "\n" + c.during + "\n:\necho '== observed'\n" + c.observe;
}

// With --transaction, each case gives the plain run's result, or its commit
// is refused with the reason, the system as if the script had not run.
TEST_P(Faithful, ATransactionGivesWhatAPlainShellGivesOrRefuses) {
  const FaithfulCase& c = GetParam();
  if (c.transactionGap != nullptr) GTEST_SKIP() << c.transactionGap;
  Distribution distribution;
  distribution.Write("Install.conf", Script(c));
  SandboxOptions options;
  options.workingDir = distribution.Dir();
  SandboxRun installer = RunLayered(InstallerRun(c, "--transaction"), options, c.inMemory);
  ASSERT_NE(installer.out.find("== observed\n"), std::string::npos) << installer.err;
  if (c.refusedFor.empty()) {
    Distribution plainDistribution;
    SandboxOptions plainOptions;
    plainOptions.workingDir = plainDistribution.Dir();
    SandboxRun plain = RunLayered(PlainRun(c), plainOptions, c.inMemory);
    ASSERT_NE(Observed(plain.out).find(c.shows), std::string::npos) << plain.out << plain.err;
    EXPECT_EQ(Observed(installer.out), Observed(plain.out)) << installer.err << "\n--- plain run:\n" << plain.err;
    EXPECT_NE(installer.err.find("installer status " + std::to_string(c.status)), std::string::npos) << installer.err;
    // A list that failed in the view changed nothing, and no restore ran.
    EXPECT_EQ(installer.err.find("Applying the changes... done."), c.status == 0 ? installer.err.find("Applying")
                                                                                : std::string::npos)
        << installer.err;
  } else {
    Distribution untouchedDistribution;
    SandboxOptions untouchedOptions;
    untouchedOptions.workingDir = untouchedDistribution.Dir();
    SandboxRun untouched = RunLayered(UntouchedRun(c), untouchedOptions, c.inMemory);
    EXPECT_NE(installer.err.find(c.refusedFor), std::string::npos) << installer.err;
    EXPECT_NE(installer.err.find("dravik was not installed"), std::string::npos) << installer.err;
    EXPECT_NE(installer.err.find("installer status 1"), std::string::npos) << installer.err;
    EXPECT_EQ(Observed(installer.out), Observed(untouched.out)) << installer.err;
  }
}

const std::string kBuildPackage =
    "mkdir -p /var/tmp/faithful/DEBIAN /var/tmp/faithful/usr/share/faithful\n"
    "echo data > /var/tmp/faithful/usr/share/faithful/data\n"
    "printf 'Package: faithful-test\\nVersion: 1.0\\nArchitecture: all\\nMaintainer: Test <test@example.org>\\n"
    "Description: test package\\n a package with a maintainer script\\n' > /var/tmp/faithful/DEBIAN/control\n"
    "printf '#!/bin/sh\\nset -e\\necho \"configured $1\" > /var/lib/faithful-postinst\\n' "
    "> /var/tmp/faithful/DEBIAN/postinst\n"
    "chmod 755 /var/tmp/faithful/DEBIAN/postinst\n"
    "dpkg-deb -b /var/tmp/faithful /var/tmp/faithful.deb > /dev/null\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, Faithful,
    ::testing::Values(
        // An administrator adds a user while the console asks its questions:
        // both users are there afterwards.
        FaithfulCase{"UserAddedMeanwhile", "", "useradd --system --no-create-home dravsvc\n", "",
                     "useradd --no-create-home carol",
                     "cut -d: -f1 /etc/passwd | grep -x -e dravsvc -e carol\n"
                     "cut -d: -f1 /etc/group | grep -x -e dravsvc -e carol\n",
                     "dravsvc\ncarol\ndravsvc\ncarol\n"},
        // A daemon the script starts runs on the system: its log goes on
        // growing there after the run, and it sees no chroot.
        FaithfulCase{"DaemonStartedByTheScript", "",
                     "ischroot; echo $? > /var/lib/faithful-ischroot\n"
                     "setsid sh -c 'echo $$ > /var/lib/faithful-svc.pid; while :; do echo tick >> /var/log/faithful-svc.log; "
                     "sleep 0.1; done' "
                     "< /dev/null > /dev/null 2>&1 & true\n",
                     "", "",
                     "cat /var/lib/faithful-ischroot\n"
                     // The daemon has had its first moment to start.
                     "i=0; while { [ ! -s /var/lib/faithful-svc.pid ] || [ ! -s /var/log/faithful-svc.log ]; } && "
                     "[ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done\n"
                     "a=$(wc -l < /var/log/faithful-svc.log); b=$a; i=0\n"
                     "while [ \"$b\" -le \"$a\" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); "
                     "b=$(wc -l < /var/log/faithful-svc.log); done\n"
                     "[ \"$b\" -gt \"$a\" ] && echo 'the log grows'\n"
                     "kill \"$(cat /var/lib/faithful-svc.pid)\" && echo 'the daemon runs on the system'\n",
                     "1\nthe log grows\nthe daemon runs on the system\n", false, "started by a command, still ran"},
        // A running service's log that the script appends to: the service's
        // later lines land in the same file, after the script's.
        FaithfulCase{"OpenLogOfARunningService",
                     "mkdir -p /var/log; sh -c 'exec >> /var/log/faithful-open.log; echo start; "
                     "while [ ! -e /run/faithful-stop ]; do sleep 0.05; done; echo after' & "
                     // The service has written its first line before the run starts.
                     "until grep -q start /var/log/faithful-open.log 2>/dev/null; do sleep 0.05; done",
                     "echo from-the-script >> /var/log/faithful-open.log\n", "", "",
                     "touch /run/faithful-stop; sleep 0.5; cat /var/log/faithful-open.log\n",
                     "start\nfrom-the-script\nafter\n", false, "(process "},
        // A failed installation whose restore moves the saved file back: the
        // administrator's own file is there again.
        FaithfulCase{"FailedInstallWithAMoveAsideRestore",
                     "mkdir -p /etc/ppp; echo 'the administrator' > /etc/ppp/options",
                     "mv /etc/ppp/options /etc/ppp/options.orig\n"
                     "echo dravik > /etc/ppp/options\n"
                     "false\n",
                     "rm -f /etc/ppp/options\n"
                     "mv /etc/ppp/options.orig /etc/ppp/options\n",
                     "", "ls /etc/ppp; cat /etc/ppp/options\n", "options\nthe administrator\n", false, "", 1},
        // A program with a second name, rewritten in place, and a link the
        // script makes: every name sees the new content, links stay links.
        FaithfulCase{"HardLinks", "mkdir -p /opt/faithful; echo old > /opt/faithful/prog; "
                                  "ln /opt/faithful/prog /opt/faithful/prog2",
                     "echo new > /opt/faithful/prog\n"
                     "ln /opt/faithful/prog /opt/faithful/prog3\n",
                     "", "",
                     "stat -c '%n %h' /opt/faithful/prog /opt/faithful/prog2 /opt/faithful/prog3\n"
                     "cat /opt/faithful/prog2 /opt/faithful/prog3\n"
                     "[ /opt/faithful/prog -ef /opt/faithful/prog3 ] && echo 'one file'\n",
                     "new\nnew\none file\n", false, "it has other names (hard links)"},
        // Inode flags: whatever chattr can do here, it does the same.
        FaithfulCase{"InodeFlags", "mkdir -p /var/lib/faithful; echo x > /var/lib/faithful/f",
                     "chattr +a /var/lib/faithful/f; echo \"chattr $?\" > /var/lib/faithful-chattr\n", "", "",
                     "cat /var/lib/faithful-chattr; lsattr /var/lib/faithful/f 2>&1 | cut -d' ' -f1\n"
                     "chattr -a /var/lib/faithful/f 2>/dev/null; true\n",
                     "chattr ", false, "ran it; the view cannot keep a file's own flags"},
        // A mount point's own directory.
        FaithfulCase{"MountPointsOwnDirectory", "", "chmod 2775 /opt\n", "", "", "stat -c '%a %U:%G' /opt\n",
                     "2775 root:root\n"},
        // Times that a command sets.
        FaithfulCase{"TimesACommandSets", "",
                     "touch -d '2001-02-03 04:05:06 UTC' /var/lib/faithful-stamp\n"
                     "touch -m -d '2002-03-04 05:06:07 UTC' /opt\n",
                     "", "", "stat -c '%n %Y' /var/lib/faithful-stamp /opt\n",
                     "/var/lib/faithful-stamp 981173106\n/opt 1015218367\n"},
        // A check for free space sees the disk (in a view, df would read
        // the view's memory: refused).
        FaithfulCase{"FreeSpace", "",
                     "df -Pk /var | awk 'NR == 2 { print ($4 > 1048576 ? \"plenty\" : \"scarce\") }' "
                     "> /var/lib/faithful-df\n",
                     "", "", "cat /var/lib/faithful-df\n", "plenty\n", false,
                     "ran it; in the view it sees the memory's free space"},
        // A sparse file keeps its holes.
        FaithfulCase{"SparseFile", "",
                     "truncate -s 512M /var/lib/faithful-sparse\n"
                     "printf x | dd of=/var/lib/faithful-sparse bs=1 seek=1000000 conv=notrunc status=none\n",
                     "", "",
                     "stat -c '%s' /var/lib/faithful-sparse\n"
                     "[ \"$(du -k /var/lib/faithful-sparse | cut -f1)\" -lt 1024 ] && echo 'holes kept'\n",
                     "536870912\nholes kept\n"},
        // A live system: the root's changes are kept in a memory layer over
        // a read-only one. A changed file and a removal are there after the
        // run.
        FaithfulCase{"LiveSystemsMemoryLayer",
                     "echo old > /etc/faithful-conf; echo x > /etc/faithful-gone",
                     "echo new > /etc/faithful-conf\nrm /etc/faithful-gone\n", "", "",
                     "cat /etc/faithful-conf; test -e /etc/faithful-gone || echo removed\n", "new\nremoved\n",
                     true},
        // A real package with a maintainer script, installed by dpkg.
        FaithfulCase{"DpkgInstallsAPackage", kBuildPackage, "dpkg -i /var/tmp/faithful.deb > /dev/null\n", "", "",
                     "dpkg-query -W -f='${Package} ${Version} ${Status}\\n' faithful-test\n"
                     "cat /usr/share/faithful/data /var/lib/faithful-postinst\n"
                     "dpkg -L faithful-test | grep faithful/data\n",
                     "faithful-test 1.0 install ok installed\ndata\nconfigured configure\n"}),
    [](const ::testing::TestParamInfo<FaithfulCase>& info) { return std::string(info.param.name); });

}  // namespace
