// dravik-setup --trial, run whole inside the project's sandbox. The sandbox
// is the judge: it lists what a run really changed, so a trial is checked
// against a real installation and against the sandbox's own report, never
// against itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Harness.h"
#include "lang/MessageIndex.h"

namespace {

// The trial's change lines as the sandbox writes its own: "added /usr/bin/x",
// "added /etc/dravik/" (a directory).
std::set<std::string> TrialChanges(const std::string& output) {
  std::set<std::string> changes;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    std::string word = line.substr(0, space);
    if (word != "added" && word != "changed" && word != "removed") continue;
    std::size_t open = line.find(" (", space);
    if (open == std::string::npos) continue;
    std::string path = line.substr(space + 1, open - space - 1);
    if (line.compare(open + 2, 9, "directory") == 0) path += "/";
    changes.insert(word + " " + path);
  }
  return changes;
}

std::set<std::string> AsSet(const std::vector<std::string>& lines) { return {lines.begin(), lines.end()}; }

std::string Joined(const std::set<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Lists a tree with what a change could touch (kind, mode, owner, size,
// modification time to the nanosecond, link target), for a before/after
// comparison. The package manager's logs and caches are left out: the
// machine's own package installations may change them meanwhile.
std::string ListTree(const std::string& roots) {
  return "find " + roots +
         " -xdev \\( -path /var/log -o -path /var/cache -o -path /var/lib/apt -o -path /var/lib/dpkg \\)"
         " -prune -o -printf '%p %y %m %u:%g %s %T@ %l\\n' | LC_ALL=C sort";
}

// A private /home and /root for the run, so that nothing written there by a
// faulty trial could reach the machine.
const std::string kPrivateHomes = "mount -t tmpfs dravik-test /home && mount -t tmpfs dravik-test /root && ";

const std::string kInstallAnswers = "yyy";

}  // namespace

// The trial of the sample installation lists exactly what a real
// installation of it changes, and the sandbox sees the trial change nothing.
TEST(Trial, ConsoleTrialListsWhatARealInstallationChanges) {
  Distribution realDist, trialDist;
  SandboxOptions options;
  options.input = kInstallAnswers;
  SandboxRun real = RunInstaller(realDist, "-c", options);
  ASSERT_EQ(real.status, 0) << real.out << real.err;
  ASSERT_FALSE(real.changes.empty());

  SandboxRun trial = RunInstaller(trialDist, "--trial -c", options);
  EXPECT_EQ(trial.status, 0) << trial.out << trial.err;
  EXPECT_EQ(Joined(TrialChanges(trial.out)), Joined(AsSet(real.changes))) << trial.out;
  EXPECT_TRUE(trial.changes.empty()) << "the trial changed the view it ran in:\n"
                                     << Joined(AsSet(trial.changes));
  // The mode change of the set-user-id question is shown with both modes.
  EXPECT_NE(trial.out.find("changed /usr/sbin/pppd (file, 4755, root:root, "), std::string::npos) << trial.out;
  EXPECT_NE(trial.out.find("mode 0755 -> 4755"), std::string::npos) << trial.out;
  EXPECT_NE(trial.out.find("added /usr/bin/dravik (file, 0755, root:root, "), std::string::npos) << trial.out;
}

// The console trial says at its start, and before each line that tells what
// the run did, that nothing of it reaches this machine; in English and in
// Hungarian, from the language file. The installer's capture file is no
// change of the run's.
TEST(Trial, ConsoleTrialMarksItsResultsInTheUsersLanguage) {
  for (const char* prefix : {"", "H"}) {
    SCOPED_TRACE(*prefix ? "Hungarian" : "English");
    auto text = [&](std::size_t index) { return std::string("<") + prefix + "C" + std::to_string(index) + ">"; };
    Distribution dist;
    WriteIndexLanguageFiles(dist);
    SandboxOptions options;
    options.input = kInstallAnswers;
    if (*prefix) options.environment = {"LANG=hu_HU"};
    SandboxRun run = RunInstaller(dist, "--trial -c", options);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const std::string marker = text(ConsoleText::TrialMarker);
    EXPECT_EQ(run.out.rfind(text(ConsoleText::Title) + "\n\n" + text(ConsoleText::TrialStart) + "\n\n", 0), 0u)
        << run.out;
    for (std::size_t result : {ConsoleText::InstallHeading, ConsoleText::PppdQuestion, ConsoleText::PppdSetUidDone,
                               ConsoleText::IpScriptsDone, ConsoleText::ClosingWithoutPrevious}) {
      EXPECT_NE(run.out.find(marker + text(result)), std::string::npos) << result << "\n" << run.out;
    }
    // The questions themselves are no results.
    EXPECT_EQ(run.out.find(marker + text(ConsoleText::InstallQuestion1)), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n" + text(ConsoleText::TrialChangesHeading) + "\n"), std::string::npos) << run.out;
    EXPECT_FALSE(TrialChanges(run.out).empty()) << run.out;
    EXPECT_EQ(run.out.find(dist.Path("stdout") + " ("), std::string::npos) << run.out;
    EXPECT_TRUE(run.changes.empty()) << Joined(AsSet(run.changes));
  }
}

// With the shipped texts every line the console trial writes fits an
// 80-column terminal (79 columns), apart from the change lines, whose paths
// are the script's; a result line that the marker would make too wide gets
// the marker on a line of its own.
TEST(Trial, ConsoleTrialLinesFitTheTerminal) {
  for (const char* lang : {"C", "hu_HU"}) {
    SCOPED_TRACE(lang);
    Distribution dist;
    SandboxOptions options;
    options.input = kInstallAnswers;
    options.environment = {std::string("LANG=") + lang};
    SandboxRun run = RunInstaller(dist, "--trial -c", options);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    std::istringstream lines(run.out);
    int marked = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("added ", 0) == 0 || line.rfind("changed ", 0) == 0 || line.rfind("removed ", 0) == 0) {
        continue;
      }
      if (line.rfind("(trial)", 0) == 0 || line.rfind("(pr\xc3\xb3""ba)", 0) == 0) ++marked;
      std::size_t columns = 0;
      for (unsigned char byte : line) columns += (byte & 0xc0) != 0x80;
      EXPECT_LE(columns, 79u) << line;
    }
    EXPECT_GE(marked, 5) << run.out;
  }
}

// Every file the trial could reach is as it was, including those outside
// the sandbox's overlays, and no process of the trial is left.
TEST(Trial, LeavesTheViewItRanInUnchangedAndNoProcessBehind) {
  Distribution dist;
  dist.Write("Install.conf",
             "[Install]\n"
             "mkdir -p /usr/share/dravik-trial\n"
             "echo data > /usr/share/dravik-trial/data\n"
             "mkdir -p /home/someone && echo rc > /home/someone/.dravikrc\n"
             "echo secret > /root/.dravik-trial\n"
             "sleep 987654 >/dev/null 2>&1 </dev/null &\n"
             "rm -f /etc/hostname\n"
             "\n"
             "[UnInstall]\n"
             "true\n");
  const std::string list = ListTree("/usr /etc /var /opt /home /root " + Quote(dist.Dir()));
  const std::string sleepers = "ps -eo args | grep -c '^sleep 987654$'";
  SandboxOptions options;
  options.input = "ynn";
  // The listing before the run goes beside the distribution: a name of the
  // test's own (a shell's $$ repeats across pid namespaces).
  const std::string before = Quote(dist.Dir() + ".before");
  SandboxRun run = RunInSandbox(kPrivateHomes + list + " > " + before + "; " + "cd " + Quote(dist.Dir()) +
                         " && printf ynn | ./dravik-setup --trial -c; echo \"status=$?\"; " + list +
                         " | cmp -s - " + before + " && echo same-tree; rm -f " + before + "; "
                         "echo \"sleepers=$(" + sleepers + ")\"",
                     options);
  EXPECT_NE(run.out.find("status=0\n"), std::string::npos) << run.out << run.err;
  EXPECT_NE(run.out.find("same-tree\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("sleepers=0\n"), std::string::npos) << run.out;
  EXPECT_TRUE(run.changes.empty()) << Joined(AsSet(run.changes));
  std::set<std::string> changes = TrialChanges(run.out);
  for (const char* expected :
       {"added /usr/share/dravik-trial/", "added /usr/share/dravik-trial/data", "added /home/someone/",
        "added /home/someone/.dravikrc", "added /root/.dravik-trial", "removed /etc/hostname"}) {
    EXPECT_TRUE(changes.count(expected)) << expected << " missing from:\n" << run.out;
  }

  // The same script run for real does leave its process behind: the count
  // above can tell.
  SandboxRun control = RunInSandbox(kPrivateHomes + "cd " + Quote(dist.Dir()) +
                                        " && printf ynn | ./dravik-setup -c >/dev/null; echo \"sleepers=$(" +
                                        sleepers + ")\"",
                                    options);
  EXPECT_NE(control.out.find("sleepers=1\n"), std::string::npos) << control.out << control.err;
}

// The uninstaller's trial lists what the real uninstallation then removes.
TEST(Trial, UninstallTrialListsTheRemovals) {
  Distribution dist;
  // Paths present before and gone after the real uninstallation.
  const std::string list = "find /usr /etc /var /opt -xdev | LC_ALL=C sort";
  // The steps lie in a file: the installer's check for a running product
  // would take a shell whose command line names the product for it.
  const std::string before = Quote(dist.Dir() + ".before");  // a name of the test's own
  dist.Write("steps.sh", "printf yyy | ./dravik-setup -c >/dev/null || exit 9\n" + list + " > " +
                             before + "\n"
                             "./dravik-setup --trial -u; echo \"trial-status=$?\"\n"
                             "test -f /usr/bin/dravik && echo still-installed\n"
                             "stat -c 'pppd before %a' /usr/sbin/pppd\n"
                             "./dravik-setup -u >/dev/null\n"
                             "stat -c 'pppd after %a' /usr/sbin/pppd\n" +
                             list + " | LC_ALL=C comm -23 " + before + " - | sed 's/^/gone /'\n"
                             "rm -f " + before + "\n");
  SandboxOptions options;
  options.workingDir = dist.Dir();
  SandboxRun run = RunInSandbox("sh ./steps.sh", options);
  ASSERT_NE(run.out.find("trial-status=0\n"), std::string::npos) << run.out << run.err;
  EXPECT_NE(run.out.find("still-installed\n"), std::string::npos) << run.out;
  std::set<std::string> gone, removed;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("gone ", 0) == 0) gone.insert(line.substr(5));
  }
  for (const std::string& change : TrialChanges(run.out)) {
    // Besides the removals, the uninstaller leaves its capture file.
    if (change == "added " + dist.Path("stdout")) continue;
    // The installation made pppd set-user-id; the uninstallation puts its
    // mode back, in the trial as for real.
    if (change == "changed /usr/sbin/pppd") {
      EXPECT_NE(run.out.find("pppd before 4755\npppd after 755\n"), std::string::npos) << run.out;
      continue;
    }
    ASSERT_EQ(change.rfind("removed ", 0), 0u) << change;
    std::string path = change.substr(8);
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    removed.insert(path);
  }
  EXPECT_TRUE(gone.count("/usr/bin/dravik")) << run.out;
  EXPECT_EQ(Joined(removed), Joined(gone)) << run.out;
}

// Where the kernel refuses the view, or the caller is not root, one line
// says so, the status is 2 and no command runs.
TEST(Trial, RefusalsRunNothing) {
  Distribution dist;
  dist.Write("Install.conf",
             "[Install]\n"
             "touch /var/tmp/dravik-trial-ran\n"
             "\n"
             "[UnInstall]\n"
             "touch /var/tmp/dravik-trial-ran\n");
  struct Case {
    const char* name;
    std::string setUp;  // shell commands before the installer
    std::optional<int> user;
    std::string message;
  };
  const Case cases[] = {
      {"not root", "", 65534, "Trial: only the superuser (root) can run a trial; nothing was run.\n"},
      // An overlay on an overlay (the sandbox's /usr) is as deep as the kernel
      // stacks file systems: the trial's overlay on it is refused.
      {"no overlay", "d=$(mktemp -d) && mkdir $d/u $d/w && mount -t overlay deep -o lowerdir=/usr,upperdir=$d/u,workdir=$d/w /mnt && ",
       std::nullopt, "Trial: the kernel refused an overlay on /mnt (overlay): "},
  };
  for (const Case& c : cases) {
    for (const char* option : {"-c", "-u"}) {
      SandboxOptions options;
      options.input = "yyy";
      options.user = c.user;
      options.workingDir = dist.Dir();
      SandboxRun run = RunInSandbox(c.setUp + "./dravik-setup --trial " + option, options);
      SCOPED_TRACE(std::string(c.name) + " " + option);
      EXPECT_EQ(run.status, 2) << run.out << run.err;
      EXPECT_EQ(run.out.rfind(c.message, 0), 0u) << run.out;
      EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
      EXPECT_TRUE(run.changes.empty()) << Joined(AsSet(run.changes));
    }
  }
}

// A program directory on a read-only file system: root works from its
// private copy, so the real run and the trial both succeed, and the trial
// shows nothing written in the directory.
TEST(Trial, ReadOnlyProgramDirectoryIsNoObstacle) {
  Distribution dist;
  SandboxOptions options;
  options.input = kInstallAnswers;
  const std::string readOnly = "mount --bind " + Quote(dist.Dir()) + " " + Quote(dist.Dir()) +
                               " && mount -o remount,bind,ro " + Quote(dist.Dir()) + " && cd " +
                               Quote(dist.Dir()) + " && ";
  SandboxRun real = RunInSandbox(readOnly + "./dravik-setup -c", options);
  SandboxRun trial = RunInSandbox(readOnly + "./dravik-setup --trial -c", options);
  EXPECT_EQ(real.status, 0) << real.out;
  EXPECT_EQ(trial.status, real.status) << "real:\n" << real.out << "\ntrial:\n" << trial.out;
  EXPECT_TRUE(trial.changes.empty()) << Joined(AsSet(trial.changes));
  for (const std::string& change : TrialChanges(trial.out)) {
    EXPECT_EQ(change.find(dist.Dir()), std::string::npos) << change;
  }
}

// A script that removes its own program directory (the distribution's own,
// used in place) removes the view's copy of it; the trial lists that, and
// the distribution stays.
TEST(Trial, ScriptRemovingItsProgramDirectory) {
  Distribution dist;
  dist.Write("Install.conf",
             "[Install]\n"
             "rm -rf \"$(pwd)\"\n"
             "\n"
             "[UnInstall]\n"
             "true\n");
  SandboxOptions options;
  options.input = "ynn";
  SandboxRun run = RunInstaller(dist, "--trial -c", options);
  std::set<std::string> changes = TrialChanges(run.out);
  std::string dir = dist.Dir();
  for (std::size_t at = dir.find('.'); at != std::string::npos; at = dir.find('.', at + 2)) dir.insert(at, "\\");
  const std::regex copy("removed " + dir + "(/|/Install\\.conf|/dravik-setup)");
  std::size_t copyRemovals = 0;
  for (const std::string& change : changes) copyRemovals += std::regex_match(change, copy);
  EXPECT_EQ(copyRemovals, 3u) << run.out;
  EXPECT_TRUE(dist.Exists("Install.conf"));
  EXPECT_TRUE(dist.Exists("dravik-setup"));
  EXPECT_TRUE(run.changes.empty()) << Joined(AsSet(run.changes));
}

// A command that fills the trial's memory fails there, and the trial says
// that its memory ran out.
TEST(Trial, CommandFillingTheTrialMemory) {
  Distribution dist;
  dist.Write("Install.conf",
             "[Install]\n"
             "dd if=/dev/zero of=/usr/share/dravik-big bs=1M count=64\n"
             "\n"
             "[UnInstall]\n"
             "true\n");
  SandboxOptions options;
  options.input = "ynn";
  options.environment = {"DRAVIK_TRIAL_SPACE=8m"};
  SandboxRun run = RunInstaller(dist, "--trial -c", options);
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("Trial: memory (8m) ran out"), std::string::npos) << run.out;
  EXPECT_TRUE(TrialChanges(run.out).count("added /usr/share/dravik-big")) << run.out;
  EXPECT_TRUE(run.changes.empty()) << Joined(AsSet(run.changes));
}

// --diff shows how a changed text file changed.
TEST(Trial, DiffOfAChangedTextFile) {
  Distribution dist;
  dist.Write("Install.conf",
             "[Install]\n"
             "sed -i 's/^two$/TWO/' /etc/dravik-lines\n"
             "\n"
             "[UnInstall]\n"
             "true\n");
  SandboxOptions options;
  options.input = "ynn";
  options.seeds["/etc/dravik-lines"] = "one\ntwo\nthree\n";
  SandboxRun run = RunInstaller(dist, "--trial -c --diff", options);
  EXPECT_NE(run.out.find("changed /etc/dravik-lines (file, 0644, root:root, 14 bytes): content\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("--- /etc/dravik-lines (before)\n+++ /etc/dravik-lines (after)\n"
                         "@@ -1,3 +1,3 @@\n one\n-two\n+TWO\n three\n"),
            std::string::npos)
      << run.out;
}

namespace {

// What the machine shows of the kinds of change that no file system overlay
// catches, for a before/after comparison: the host name, a kernel setting,
// the entries of /dev and /dev/shm.
const std::string kMachineRecord =
    "{ hostname; cat /proc/sys/net/ipv4/ip_forward; ls -la /dev /dev/shm | sort; ip -o link; ip route; }";

// Runs `commands` inside the sandbox in namespaces of the test's own (host
// name, IPC, network) and on a /dev of its own (the nodes a shell needs,
// the sandbox's terminals, an empty /dev/shm), so that nothing a faulty
// trial lets through can reach the machine.
SandboxRun RunContained(const std::string& commands, SandboxOptions options) {
  const std::string privateDev =
      "mount -t tmpfs dravik-test /mnt && mkdir /mnt/pts /mnt/shm && mount -t tmpfs dravik-test /mnt/shm && "
      "mount --bind /dev/pts /mnt/pts && for n in null zero full random urandom tty ptmx; do "
      "touch /mnt/$n && mount --bind /dev/$n /mnt/$n || exit 97; done && mount --move /mnt /dev && ";
  return RunInSandbox("unshare --uts --ipc --net sh -c " + Quote(kPrivateHomes + privateDev + commands), options);
}

}  // namespace

// Each kind of change that lies beyond the overlays of the file systems, or
// in what a file carries beside its content, is contained by the trial and
// named in its list in the documented form; the machine is unchanged.
TEST(Trial, ContainsAndListsEveryKindOfChange) {
  struct Case {
    const char* command;
    std::string line;  // expected in the list (a prefix when it ends in "...")
  };
  const Case cases[] = {
      {"sysctl -q -w net.ipv4.ip_forward=1", "changed /proc/sys/net/ipv4/ip_forward (file, 0644, root:root, 2 bytes): value 0 -> 1"},
      {"mknod /dev/ppp c 108 0", "added /dev/ppp (character device 108,0, 0644, root:root)"},
      // A node made in the view reaches no device: reading it fails there.
      {"mknod /dev/dravik-zero c 1 5 && ! head -c1 /dev/dravik-zero >/dev/null 2>&1",
       "added /dev/dravik-zero (character device 1,5, 0644, root:root)"},
      {"echo shared > /dev/shm/dravik-shm", "added /dev/shm/dravik-shm (file, 0644, root:root, 7 bytes)"},
      {"hostname dravik-gateway", "changed host name: "},
      {"ip link add dravik0 type bridge", "added network interface dravik0"},
      {"ip addr add 10.61.0.1/16 dev lo && ip route add 10.62.0.0/16 via 10.61.0.2",
       "added route to 10.62.0.0/255.255.0.0 via 10.61.0.2 on lo"},
      {"cp /bin/true /usr/bin/dravik-capable && setcap cap_setuid,cap_net_admin+ep /usr/bin/dravik-capable",
       "added /usr/bin/dravik-capable (file, 0755, root:root, ..."},
      {"touch /usr/bin/dravik-fixed && chattr +i /usr/bin/dravik-fixed",
       "added /usr/bin/dravik-fixed (file, 0644, root:root, 0 bytes, flags i)"},
      {"touch /etc/dravik-shared && setfacl -m u:nobody:rw /etc/dravik-shared",
       "added /etc/dravik-shared (file, 0664, root:root, 0 bytes, ACL user:nobody:rw-,group::r--,mask::rw-)"},
      {"touch /etc/dravik-marked && setfattr -n user.origin -v vendor /etc/dravik-marked",
       "added /etc/dravik-marked (file, 0644, root:root, 0 bytes, attribute user.origin (6 bytes))"},
      {"touch \"$(printf '/etc/dravik-\\302\\233-c1')\"", "added /etc/dravik-\\302\\233-c1 (file, 0644, root:root, 0 bytes)"},
  };
  std::string script = "[Install]\n";
  for (const Case& c : cases) script += std::string(c.command) + "\n";
  script += "\n[UnInstall]\ntrue\n";
  Distribution dist;
  dist.Write("Install.conf", script);
  SandboxOptions options;
  options.input = "ynn";
  const std::string before = Quote(dist.Dir() + ".before");
  SandboxRun run = RunContained(kMachineRecord + " > " + before + "; cd " + Quote(dist.Dir()) +
                                    " && printf ynn | ./dravik-setup --trial -c; echo \"status=$?\"; " +
                                    kMachineRecord + " | cmp - " + before + " && echo same-machine; rm -f " + before,
                                options);
  EXPECT_NE(run.out.find("status=0\n"), std::string::npos) << run.out << run.err;
  EXPECT_NE(run.out.find("same-machine\n"), std::string::npos) << run.out;
  EXPECT_TRUE(run.changes.empty()) << Joined(AsSet(run.changes));
  for (const Case& c : cases) {
    std::string line = c.line;
    bool prefix = line.size() > 3 && line.compare(line.size() - 3, 3, "...") == 0;
    if (prefix) line.resize(line.size() - 3);
    EXPECT_NE(run.out.find("\n" + line + (prefix || line.back() == ' ' ? "" : "\n")), std::string::npos)
        << c.command << "\n" << run.out;
  }
  EXPECT_NE(run.out.find(" -> dravik-gateway\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("not contained"), std::string::npos) << run.out;
}

// Capabilities, ACLs, other attributes, inode flags and a name with a C1
// control: the trial lists the entries a real installation changes, the
// capabilities as getcap shows the real ones and the ACLs as getfacl does.
TEST(Trial, AttributesListedAsARealInstallationSetsThem) {
  const std::string script =
      "[Install]\n"
      "cp /bin/true /usr/bin/dravik-capable\n"
      "setcap 'cap_setuid,cap_net_admin=ep cap_net_raw=ei' /usr/bin/dravik-capable\n"
      "touch /etc/dravik-shared && setfacl -m u:nobody:rw,g:nogroup:r /etc/dravik-shared\n"
      "mkdir /etc/dravik-dir && setfacl -d -m u:nobody:rx /etc/dravik-dir\n"
      "touch /etc/dravik-marked && setfattr -n user.origin -v vendor /etc/dravik-marked\n"
      "touch /usr/bin/dravik-nodump && chattr +d /usr/bin/dravik-nodump\n"
      "touch \"$(printf '/etc/dravik-\\302\\233-c1')\"\n"
      "\n"
      "[UnInstall]\n"
      "true\n";
  Distribution realDist, trialDist;
  realDist.Write("Install.conf", script);
  trialDist.Write("Install.conf", script);
  SandboxOptions options;
  options.input = "ynn";
  options.workingDir = realDist.Dir();
  // getfacl's entries on one line, as the list joins them.
  const std::string acl = " | grep -v '^#' | grep . | paste -sd, -";
  // The steps lie in a file: the installer's check for a running product
  // would take a shell whose command line names the product for it.
  realDist.Write("steps.sh",
                 "printf ynn | ./dravik-setup -c >/dev/null; echo \"status=$?\"\n"
                 "echo \"getcap=$(getcap /usr/bin/dravik-capable | cut -d' ' -f2-)\"\n"
                 "echo \"getfacl=$(getfacl -cp /etc/dravik-shared" + acl + ")\"\n"
                 "echo \"default=$(getfacl -cpd /etc/dravik-dir" + acl + ")\"\n");
  SandboxRun real = RunInSandbox("sh ./steps.sh", options);
  ASSERT_NE(real.out.find("status=0\n"), std::string::npos) << real.out << real.err;
  auto value = [&](const std::string& key) {
    std::size_t at = real.out.find(key + "=");
    if (at == std::string::npos) return std::string();
    at += key.size() + 1;
    return real.out.substr(at, real.out.find('\n', at) - at);
  };
  const std::string capabilities = value("getcap"), shared = value("getfacl"), inherited = value("default");
  ASSERT_FALSE(capabilities.empty()) << real.out;
  ASSERT_FALSE(shared.empty()) << real.out;
  ASSERT_FALSE(inherited.empty()) << real.out;

  SandboxOptions trialOptions;
  trialOptions.input = "ynn";
  SandboxRun trial = RunInstaller(trialDist, "--trial -c", trialOptions);
  EXPECT_EQ(trial.status, 0) << trial.out << trial.err;
  EXPECT_TRUE(trial.changes.empty()) << Joined(AsSet(trial.changes));
  std::set<std::string> realChanges;
  for (std::string change : real.changes) {
    if (change.find(realDist.Dir()) != std::string::npos) continue;  // the capture file
    std::size_t c1 = change.find("\xc2\x9b");
    if (c1 != std::string::npos) change.replace(c1, 2, "\\302\\233");
    realChanges.insert(change);
  }
  std::set<std::string> trialChanges;
  for (const std::string& change : TrialChanges(trial.out)) {
    if (change.find(trialDist.Dir()) == std::string::npos) trialChanges.insert(change);
  }
  EXPECT_EQ(Joined(trialChanges), Joined(realChanges)) << trial.out;
  EXPECT_TRUE(realChanges.count("added /etc/dravik-\\302\\233-c1")) << Joined(realChanges);

  // getfacl lists owner, other and the owning group too; the list leaves out
  // what the mode shows (owner and other).
  std::string named;
  std::istringstream entries(shared);
  for (std::string entry; std::getline(entries, entry, ',');) {
    if (entry.rfind("user::", 0) != 0 && entry.rfind("other::", 0) != 0) named += (named.empty() ? "" : ",") + entry;
  }
  for (const std::string& expected : std::vector<std::string>{
           "added /usr/bin/dravik-capable (file, 0755, root:root, ", ", capabilities " + capabilities + ")\n",
        "added /etc/dravik-shared (file, 0664, root:root, 0 bytes, ACL " + named + ")\n",
        "added /etc/dravik-dir (directory, 0755, root:root, default ACL " + inherited + ")\n",
        "added /etc/dravik-marked (file, 0644, root:root, 0 bytes, attribute user.origin (6 bytes))\n",
        "added /usr/bin/dravik-nodump (file, 0644, root:root, 0 bytes, flags d)\n"}) {
    EXPECT_NE(trial.out.find(expected), std::string::npos) << expected << "\n" << trial.out;
  }
}

// A script that only renames the host changed something: the trial does not
// say that the run changed nothing.
TEST(Trial, HostNameAloneIsAChange) {
  Distribution dist;
  dist.Write("Install.conf", "[Install]\nhostname dravik-gateway\n\n[UnInstall]\ntrue\n");
  SandboxOptions options;
  SandboxRun run = RunContained("cd " + Quote(dist.Dir()) + " && printf ynn | ./dravik-setup --trial -c", options);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find(" -> dravik-gateway\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Trial: the run changed nothing."), std::string::npos) << run.out;
}
