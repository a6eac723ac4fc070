// A run as root against a hostile local user, for real inside the sandbox:
// the distribution changed below the top level or swapped through a parent
// while the installer waits, the lock planted or held, standard streams
// closed, the caller's environment steering an interpreter. Each case
// checks what matters: nothing of the attacker's runs or is installed, the
// status and the message.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "Harness.h"
#include "lang/MessageIndex.h"

namespace {

constexpr int kNobody = 65534;

std::string C(int index) { return "<C" + std::to_string(index) + ">"; }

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

const std::string kProduct = "#!/bin/sh\necho the vendor's dravik\n";

// A distribution whose product lies below the top level, as a vendor's may.
void WriteProductBelowTop(const Distribution& d) {
  WriteIndexLanguageFiles(d);
  RunOrFail("mkdir -m 755 " + Quote(d.Path("files")));
  d.Write("files/dravik", kProduct, 0755);
  d.Write("Install.conf", "[Install]\ncp files/dravik /usr/bin/dravik\n\n[UnInstall]\nrm /usr/bin/dravik\n");
}

// Runs `shellCommand` in the sandbox, in a fresh distribution with the
// product below its top, with "yyy" as its input.
SandboxRun RunWithProductBelowTop(const std::string& shellCommand) {
  Distribution dist;
  WriteProductBelowTop(dist);
  SandboxOptions options;
  options.workingDir = dist.Dir();
  options.input = "yyy";
  return RunInSandbox(shellCommand, options);
}

// Starts the console with standard input from a FIFO, waits until it asks
// the install question, runs `meanwhile`, then answers yes to everything.
// Prints "status=N" and the installed product (its path never spelled out:
// the product-running check would find this shell).
std::string DuringTheQuestion(const std::string& meanwhile) {
  return "mkfifo /run/answers; ./dravik-setup -c < /run/answers > /run/out & p=$!; "
         "exec 3> /run/answers; "
         "until grep -q '" + C(51) + "' /run/out 2>/dev/null; do "
         "  kill -0 $p 2>/dev/null || break; sleep 0.05; done; " +
         meanwhile + "; (printf yyy >&3) 2>/dev/null; exec 3>&-; wait $p; echo status=$?; "
         "b=/usr/bin; cat $b/dravik 2>/dev/null; cat /run/out >&2; true";
}

// ----------------------------------------- the tree, checked as it is copied

struct TreeCase {
  const char* name;
  std::function<void(const Distribution&)> prepare;
  std::string expectedOut;  // "DIR" stands for the distribution's directory
};

void PrintTo(const TreeCase& c, std::ostream* out) { *out << c.name; }

class TreeRefusalTest : public ::testing::TestWithParam<TreeCase> {};

// uid 65534 rewrites the product while the console waits at the question:
// where it can, the tree is refused before the question is asked, and the
// attacker's bytes are never installed.
TEST_P(TreeRefusalTest, RefusedBeforeTheQuestionAndNothingOfTheAttackerRuns) {
  const TreeCase& c = GetParam();
  Distribution dist;
  WriteProductBelowTop(dist);
  c.prepare(dist);
  SandboxOptions options;
  options.workingDir = dist.Dir();
  SandboxRun run = RunInSandbox(
      DuringTheQuestion("setpriv --reuid 65534 --regid 65534 --clear-groups sh -c "
                        "'printf \"#!/bin/sh\\necho I am the attacker\\n\" > files/dravik' "
                        "2>/dev/null") + "; cat /run/out",
      options);
  EXPECT_EQ(run.out, "status=2\n" + WithDir(c.expectedOut, dist.Dir())) << run.err;
  EXPECT_TRUE(run.changes.empty()) << ::testing::PrintToString(run.changes);
}

INSTANTIATE_TEST_SUITE_P(
    PrivateRun, TreeRefusalTest,
    ::testing::Values(
        TreeCase{"ProductBelowTopOthersCanWrite",
                 [](const Distribution& d) { ::chmod(d.Path("files/dravik").c_str(), 0666); },
                 "Error: DIR/files/dravik can be changed by other users; run chmod go-w "
                 "DIR/files/dravik first.\n"},
        TreeCase{"DirectoryBelowTopGroupCanWrite",
                 [](const Distribution& d) {
                   ::chown(d.Path("files").c_str(), 0, kNobody);
                   ::chmod(d.Path("files").c_str(), 0775);
                 },
                 "Error: DIR/files can be changed by other users; run chmod go-w DIR/files "
                 "first.\n"},
        TreeCase{"ProductBelowTopOfAnotherUser",
                 [](const Distribution& d) { ::chown(d.Path("files/dravik").c_str(), kNobody, kNobody); },
                 "Error: DIR/files/dravik belongs to user 65534, who is neither root nor the user "
                 "who started the installer; run chown root DIR/files/dravik first.\n"},
        TreeCase{"LinkOutOfTheTree",
                 [](const Distribution& d) {
                   RunOrFail("ln -s /etc/shadow " + Quote(d.Path("files/shadow")));
                 },
                 "Error: DIR/files/shadow is a symbolic link that leads out of the distribution; "
                 "replace it with the file itself.\n"},
        // Each link alone stays inside; followed whole, the second leads to
        // the distribution's parent.
        TreeCase{"LinkChainOutOfTheTree",
                 [](const Distribution& d) {
                   RunOrFail("ln -s .. " + Quote(d.Path("files/up")) + " && ln -s up/../.. " +
                             Quote(d.Path("files/x")));
                 },
                 "Error: DIR/files/x is a symbolic link that leads out of the distribution; "
                 "replace it with the file itself.\n"},
        TreeCase{"SocketBelowTop",
                 [](const Distribution& d) {
                   RunOrFail("python3 -c 'import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' " +
                             Quote(d.Path("files/socket")) + " && chmod 755 " + Quote(d.Path("files/socket")));
                 },
                 "Error: DIR/files/socket is a socket; remove it first.\n"},
        TreeCase{"FifoBelowTop",
                 [](const Distribution& d) { RunOrFail("mkfifo " + Quote(d.Path("files/pipe"))); },
                 "Error: DIR/files/pipe is a FIFO; remove it first.\n"},
        TreeCase{"MoreFilesThanTheLimit",
                 [](const Distribution& d) {
                   RunOrFail("cd " + Quote(d.Path("files")) +
                             " && seq 1 4100 | xargs touch");
                 },
                 "Error: DIR holds more than 4096 files and directories; install from a directory "
                 "that holds the distribution alone.\n"}),
    [](const ::testing::TestParamInfo<TreeCase>& info) { return std::string(info.param.name); });

// The user who started the installer (sudo's SUDO_UID) owns the product and
// rewrites it while the console waits: root installs the bytes it checked
// and copied, never the ones written afterwards.
TEST(PrivateRun, AFileRewrittenDuringTheQuestionIsNeverRead) {
  Distribution dist(Distribution::Sums::Kept);
  WriteProductBelowTop(dist);
  ASSERT_EQ(::chown(dist.Path("files").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chown(dist.Path("files/dravik").c_str(), kNobody, kNobody), 0);
  RunOrFail("cd " + Quote(dist.Dir()) +
            " && sha256sum Install.conf files/dravik english.lng magyar.lng > SHA256SUMS");
  SandboxOptions options;
  options.workingDir = dist.Dir();
  options.environment = {"SUDO_UID=65534"};
  SandboxRun run = RunInSandbox(
      DuringTheQuestion("setpriv --reuid 65534 --regid 65534 --clear-groups sh -c "
                        "'printf \"#!/bin/sh\\necho I am the attacker\\n\" > files/dravik; "
                        "echo rewritten'"),
      options);
  EXPECT_EQ(run.out, "rewritten\nstatus=0\n" + kProduct) << run.err;
  EXPECT_TRUE(run.Changed("added /usr/bin/dravik"));
}

// Directories above: a group other than root's (Debian's /usr/local is
// root:staff 2775) or another user could swap the whole distribution while
// the wizard shows its pages; it is refused before the window opens.
TEST(PrivateRun, AParentThatAGroupOrAnotherUserCanChangeIsRefusedBeforeTheWizard) {
  struct Case {
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode;
    std::string refusal;  // "OUTER" and "DIR"
  };
  const Case cases[] = {
      {"staff can write", 0, 50, 02775,
       "Error: OUTER can be changed by the members of group 50, who could replace DIR; run chmod "
       "g-w OUTER first, or install from another directory.\n"},
      {"another user's", kNobody, 0, 0755,
       "Error: OUTER belongs to user 65534, who could replace DIR; install from a directory whose "
       "parents only root can change.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Distribution outer;
    std::string inner = outer.Path("inner");
    RunOrFail("mkdir " + Quote(inner) + " && cp -a " + Quote(outer.Dir()) + "/dravik-* " +
              Quote(outer.Dir()) + "/*.lng " + Quote(inner));
    {
      std::string script = "[Install]\ntouch /etc/installed\n";
      RunOrFail("printf '%s' " + Quote(script) + " > " + Quote(inner + "/Install.conf"));
    }
    ASSERT_EQ(::chown(outer.Dir().c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(outer.Dir().c_str(), c.mode), 0);
    SandboxOptions options;
    options.workingDir = inner;
    options.environment = {"DISPLAY=:99"};
    SandboxRun run = RunInSandbox("./dravik-setup; echo status=$?", options);
    std::string expected = c.refusal;
    expected.replace(expected.find("OUTER"), 5, outer.Dir());
    expected.replace(expected.find("DIR"), 3, inner);
    if (std::size_t again = expected.find("OUTER"); again != std::string::npos) {
      expected.replace(again, 5, outer.Dir());
    }
    EXPECT_EQ(run.out, expected + "status=2\n") << run.err;
    EXPECT_TRUE(run.changes.empty());
  }
}

// The copy goes at the end and after a signal; the capture file of a failed
// run stays in root's directory; nothing is written into the distribution.
TEST(PrivateRun, TheCopyGoesAndTheCaptureFileOfAFailureStays) {
  Distribution dist;
  WriteProductBelowTop(dist);
  SandboxOptions options;
  options.workingDir = dist.Dir();
  // Ended by SIGTERM while it asks: no copy is left behind.
  // (It has ended before any answer is written.)
  SandboxRun stopped = RunInSandbox(
      DuringTheQuestion("kill -TERM $p; while kill -0 $p 2>/dev/null; do sleep 0.05; done") + "; ls /run/dravik-setup",
      options);
  // (The clean-up list that runs at a signal during a question removed the
  // capture file there.)
  EXPECT_EQ(stopped.out, "status=143\nlock\n") << stopped.err;
  EXPECT_TRUE(stopped.changes.empty());
  // A failed installation: its capture file is kept, the copy removed.
  dist.Write("Install.conf", "[Install]\ncp files/no-such-file /usr/bin/dravik\n");
  options.input = "yyy";
  SandboxRun failed = RunInSandbox("./dravik-setup -c > /dev/null; echo status=$?; ls /run/dravik-setup", options);
  EXPECT_EQ(failed.out, "status=1\nlock\nstdout\n") << failed.err;
  ASSERT_TRUE(failed.keptCapture);
  EXPECT_NE(failed.keptCapture->find("cp: cannot stat 'files/no-such-file'"), std::string::npos)
      << *failed.keptCapture;
  EXPECT_FALSE(dist.Exists("stdout"));
}

// ------------------------------------------------------------ the lock

// Planted where the lock used to be, in the world-writable /run/lock: of no
// concern to the installer any more.
TEST(PrivateRun, AnythingPlantedInRunLockLeavesTheInstallerAlone) {
  for (const char* plant : {"touch", "ln -s /etc/planted", "mkfifo", "mkdir"}) {
    SCOPED_TRACE(plant);
    SandboxRun run = RunWithProductBelowTop(std::string("setpriv --reuid 65534 --regid 65534 --clear-groups ") +
                                            plant +
                                            " /run/lock/dravik-setup.lock && ./dravik-setup -c > /dev/null; "
                                            "echo status=$?");
    EXPECT_EQ(run.out, "status=0\n") << run.err;
    EXPECT_TRUE(run.Changed("added /usr/bin/dravik"));
  }
}

// The installer's own directory and lock file: each condition refused on
// its own, and nothing runs.
TEST(PrivateRun, ALockDirectoryOrLockFileNotRootsOwnIsRefused) {
  struct Case {
    const char* name;
    std::string plant;     // run as root before the installer
    std::string expected;  // the installer's line
  };
  const std::string notOwnDir =
      "Error: /run/dravik-setup is not the installer's own directory (root's, mode 0700); remove "
      "it first.\n";
  // The lock's own lines are the language file's (here, texts that name
  // their index and values).
  const std::string notOwnLock = "<C" + std::to_string(ConsoleText::LockNotOwn) + " /run/dravik-setup/lock>\n";
  const Case cases[] = {
      {"directory of another user", "mkdir -m 700 /run/dravik-setup && chown 65534 /run/dravik-setup",
       notOwnDir},
      {"directory others can enter", "mkdir -m 705 /run/dravik-setup", notOwnDir},
      {"directory the group can enter", "mkdir -m 750 /run/dravik-setup", notOwnDir},
      {"a file in the directory's place", "touch /run/dravik-setup",
       "Error: /run/dravik-setup is not the installer's own directory (Not a directory); remove it "
       "first.\n"},
      {"a link in the directory's place", "mkdir -m 700 /run/real && ln -s real /run/dravik-setup",
       "Error: /run/dravik-setup is not the installer's own directory (Not a directory); remove it "
       "first.\n"},
      // A link as the lock file: followed, root would create its target.
      {"a link as the lock file",
       "mkdir -m 700 /run/dravik-setup && ln -s /etc/lock-target /run/dravik-setup/lock",
       "<C" + std::to_string(ConsoleText::LockUnusable) +
           " /run/dravik-setup/lock>\n  Too many levels of symbolic links\n"},
      {"a FIFO as the lock file", "mkdir -m 700 /run/dravik-setup && mkfifo /run/dravik-setup/lock",
       notOwnLock},
      {"a lock file of another user",
       "mkdir -m 700 /run/dravik-setup && touch /run/dravik-setup/lock && chown 65534 "
       "/run/dravik-setup/lock",
       notOwnLock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SandboxRun run = RunWithProductBelowTop(c.plant + " && ./dravik-setup -c; echo status=$?");
    EXPECT_EQ(run.out, c.expected + "status=2\n") << run.err;
    EXPECT_TRUE(run.changes.empty()) << ::testing::PrintToString(run.changes);
  }
}

// Another user cannot open root's lock file, so cannot hold it with a
// read-only descriptor: the installer is never kept waiting.
TEST(PrivateRun, AnotherUserCannotHoldTheLock) {
  SandboxRun run = RunWithProductBelowTop(
      "mkdir -m 700 /run/dravik-setup && touch /run/dravik-setup/lock; "
      "setpriv --reuid 65534 --regid 65534 --clear-groups "
      "flock -s /run/dravik-setup/lock sleep 20 2>/dev/null & f=$!; sleep 0.3; "
      "./dravik-setup -c > /dev/null; echo status=$?; wait $f; echo flock=$?");
  EXPECT_EQ(run.out, "status=0\nflock=66\n") << run.err;
  EXPECT_TRUE(run.Changed("added /usr/bin/dravik"));
}

// Whether process $1 runs, for the scripts below: a killed process that its
// new parent has not reaped yet does not.
const std::string kAlive =
    "alive() { [ -e /proc/$1/stat ] && ! grep -q '^[0-9]* (.*) Z' /proc/$1/stat; }; ";

// Prints, for each descriptor of process $1 that is open on the file $2,
// whether the commands that process starts would inherit it.
const std::string kOpenOnExec =
    "open_on_exec() { for fd in /proc/$1/fd/*; do [ \"$(readlink $fd)\" = \"$2\" ] || continue; "
    "fl=$(sed -n 's/^flags:[[:space:]]*//p' /proc/$1/fdinfo/${fd##*/}); "
    "if [ $(( 0$fl & 02000000 )) -ne 0 ]; then echo \"$2 closed on exec\"; "
    "else echo \"$2 open on exec\"; fi; done; }; ";

// The lock belongs to the run, not to the process that was started: killed
// outright (SIGKILL, so that nothing of it runs any more) while the front
// end it started asks its questions, it leaves the lock with that front end,
// a forked console or the dravik-wizard that took the child's place. A
// second installer is refused, the front end goes on working in the
// distribution's directory (root's, on a local disk: no copy is made), and
// the front end's commands would not inherit the lock. Once the front end
// has ended, the next run takes the lock.
TEST(PrivateRun, TheFrontEndKeepsTheLockWhenTheStartedProcessIsKilled) {
  struct Case {
    const char* name;
    std::string start;  // starts the installer in the background as $p
    std::string ready;  // true once the front end asks
    std::string wrap;   // runs the script ("SCRIPT")
    std::string frontEnd;
    std::string handedOver;  // what the front end says of descriptor 7
  };
  const Case cases[] = {
      {"console",
       "mkfifo /run/answers; ./dravik-setup -c < /run/answers > /run/out 2>&1 7< /run/handed & p=$!; "
       "exec 3> /run/answers; ",
       "grep -q '" + C(51) + "' /run/out", "SCRIPT", "dravik-setup",
       // (A forked console has the descriptors of the process that was
       // started: nothing is handed over to it.)
       ""},
      // The wizard is shown on an X server of its own, which picks a free
      // display itself (a display number chosen beforehand can be taken by
      // another test's server meanwhile); it is ready once its window is
      // there.
      {"wizard", "./dravik-setup > /run/out 2>&1 7< /run/handed & p=$!; ",
       "xwininfo -root -tree 2>/dev/null | grep -q '\"<G1>\"'",
       "Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5> /run/xdisplay 2> /dev/null & x=$!; i=0; "
       "while ! grep -q . /run/xdisplay && [ $i -lt 400 ]; do i=$((i+1)); sleep 0.05; done; "
       "DISPLAY=:$(head -n 1 /run/xdisplay) sh -c SCRIPT; kill $x",
       "dravik-wizard", "/run/handed closed on exec\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string script =
        kAlive + kOpenOnExec + "touch /run/handed; " + c.start +
        "i=0; until " + c.ready + "; do alive $p || break; i=$((i+1)); [ $i -lt 600 ] || break; "
        "sleep 0.1; done; "
        "f=$(pgrep -P $p); "
        "echo \"front end: $(cat /proc/$f/comm) $f\"; "
        "kill -KILL $p; wait $p; "
        "./dravik-setup -c < /dev/null > /run/second 2>&1; echo second=$?; cat /run/second; "
        "[ \"$(readlink /proc/$f/cwd)\" = \"$(pwd -P)\" ] && echo works in the distribution; "
        "alive $f && echo front end runs; "
        "open_on_exec $f /run/dravik-setup/lock; "
        "[ \"" + c.name + "\" = console ] || open_on_exec $f /run/handed; "
        // The lock goes with the last thread: a leader that is a zombie
        // already may still have threads that hold the descriptor.
        "kill -TERM $f; i=0; while { alive $f || [ \"$(ls /proc/$f/task 2>/dev/null | wc -l)\" -gt 1 ]; } && "
        "[ $i -lt 200 ]; do i=$((i+1)); sleep 0.05; done; "
        "./dravik-setup -c < /dev/null > /dev/null 2>&1; echo third=$?; ls /run/dravik-setup; "
        "cat /run/out >&2";
    std::string command = c.wrap;
    command.replace(command.find("SCRIPT"), 6, c.wrap == "SCRIPT" ? script : Quote(script));
    SandboxRun run = RunWithProductBelowTop(command + "; true");
    // The refusal names the process that holds the lock now.
    const std::regex expected("front end: " + c.frontEnd + " ([0-9]+)\n" + "second=2\n" +
                              "<C" + std::to_string(ConsoleText::LockHeld) + " \\1>\n" +
                              "works in the distribution\n"
                              "front end runs\n"
                              "/run/dravik-setup/lock closed on exec\n" +
                              c.handedOver +
                              "third=0\n"
                              "lock\n");
    EXPECT_TRUE(std::regex_match(run.out, expected)) << run.out << run.err;
  }
}

// A process that a command leaves running (a daemon the product starts)
// never holds the lock: once the run is over, the next one starts, whether
// the console or the wizard ran the command.
TEST(PrivateRun, AProcessThatACommandLeavesRunningDoesNotKeepTheNextRunOut) {
  const std::string kDaemon = "sleep 120 < /dev/null > /dev/null 2>&1 &";
  // The wizard is driven through its pages from the keyboard, as in
  // tests/WizardAccessibility_test.cpp.
  const std::string kWizard =
      "scratch=$(mktemp -d) || exit 1; trap 'rm -rf \"$scratch\"' EXIT; "
      "mkdir -m 700 \"$scratch/run\"; "
      "export HOME=\"$scratch\" XDG_RUNTIME_DIR=\"$scratch/run\" GSETTINGS_BACKEND=memory; "
      "export LSAN_OPTIONS=print_suppressions=0:suppressions=" DRAVIK_SOURCE_DIR
      "/src/wizard/toolkit-leaks.supp; "
      "xvfb-run -a -s '-screen 0 1024x768x24' dbus-run-session -- /usr/bin/python3 " +
      Quote(DRAVIK_SOURCE_DIR "/tests/wizard_accessibility.py") + " success > /run/driver 2>&1; "
      "echo first=$?; ";
  struct Case {
    const char* name;
    std::string script;  // Install.conf
    std::string run;     // runs the installer once, echoes first=status
  };
  const Case cases[] = {
      {"console", "[Install]\n" + kDaemon + "\n", "./dravik-setup -c > /dev/null; echo first=$?; "},
      {"wizard", "[Backup]\ntrue\n\n[Install]\nsleep 1\n" + kDaemon + "\n\n[Restore]\ntrue\n\n", kWizard},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Distribution dist;
    dist.Write("Install.conf", c.script);
    SandboxOptions options;
    options.workingDir = dist.Dir();
    options.input = "yyy";
    SandboxRun run = RunInSandbox(
        kAlive + c.run +
            "d=$(pgrep -x sleep); [ -n \"$d\" ] && alive $d && echo daemon runs; "
            "ls -l /proc/$d/fd | grep -c /run/dravik-setup; "
            "./dravik-setup -c < /dev/null > /run/second 2>&1; echo second=$?; "
            "cat /run/driver >&2 2>/dev/null; cat /run/second >&2",
        options);
    EXPECT_EQ(run.out, "first=0\ndaemon runs\n0\nsecond=0\n") << run.err;
  }
}

// ------------------------------------------------------ standard streams

// Closed standard streams are /dev/null before anything else is opened:
// nothing of the dialogue lands in the lock file, nothing is read from it.
TEST(PrivateRun, ClosedStandardStreams) {
  struct Case {
    const char* name;
    std::string redirection;
    int status;
    bool installed;
  };
  const Case cases[] = {
      // A console that nobody hears ends before it runs anything.
      {"output closed", ">&-", 3, false},
      // End of input means no.
      {"input closed", "<&- > /dev/null", 0, false},
      {"error output closed", "2>&- > /dev/null", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SandboxRun run = RunWithProductBelowTop("./dravik-setup -c " + c.redirection +
                                            "; echo status=$?; "
                                            "wc -c < /run/dravik-setup/lock 2>/dev/null || echo no-lock");
    EXPECT_EQ(run.out, "status=" + std::to_string(c.status) + "\n" +
                           (c.status == 3 ? "no-lock\n" : "0\n"))
        << run.err;
    EXPECT_EQ(run.Changed("added /usr/bin/dravik"), c.installed);
  }
}

// -------------------------------------------------- the caller's environment

// A user's .pth file, named through PYTHONUSERBASE or found below the HOME
// that su leaves: Python runs it at start. The fixture runs it when started
// by hand; an install command never does.
TEST(PrivateRun, APythonStartUpFileOfTheCallerNeverRunsAsRoot) {
  Distribution dist;
  WriteProductBelowTop(dist);
  dist.Write("Install.conf", "[Install]\npython3 -c pass\n");
  const std::string userSite =
      "v=$(python3 -c 'import sys; print(\"python%d.%d\" % sys.version_info[:2])'); "
      "for base in /run/eve/base /run/eve/home/.local; do "
      "  mkdir -p $base/lib/$v/site-packages && "
      "  echo \"import os; open('/etc/pth-ran-' + os.path.basename(os.path.dirname('$base')), "
      "'w').write(str(os.getuid()))\" > $base/lib/$v/site-packages/eve.pth; done; ";
  SandboxOptions options;
  options.workingDir = dist.Dir();
  options.input = "yyy";
  options.environment = {"PYTHONUSERBASE=/run/eve/base", "HOME=/run/eve/home"};
  SandboxRun byHand = RunInSandbox(userSite + "python3 -c pass; HOME=/run/eve/home PYTHONUSERBASE= python3 -c pass", options);
  EXPECT_TRUE(byHand.Changed("added /etc/pth-ran-eve")) << ::testing::PrintToString(byHand.changes);
  EXPECT_TRUE(byHand.Changed("added /etc/pth-ran-home")) << ::testing::PrintToString(byHand.changes);
  options.input = "y";  // install, then no to the setup actions
  SandboxRun run = RunInSandbox(userSite + "./dravik-setup -c > /dev/null; echo status=$?", options);
  EXPECT_EQ(run.out, "status=0\n") << run.err;
  // Nothing but the installer's own record of the installation.
  EXPECT_EQ(run.changes, (std::vector<std::string>{"added /var/lib/dravik-setup/", "added /var/lib/dravik-setup/installed"}))
      << ::testing::PrintToString(run.changes);
}

// ------------------------------------------------------ truthful statuses

// A setup action or a clean-up command that fails is shown with what it
// wrote, never "done", and the run ends with status 4.
TEST(PrivateRun, AFailedSetupStepIsShownAndEndsWithItsOwnStatus) {
  struct Case {
    const char* name;
    std::string script;
    std::string ipUp;
    std::string expectedTail;
  };
  const Case cases[] = {
      {"ip script fails", "[Install]\ntrue\n",
       "#!/bin/sh\necho 'cannot write /etc/ppp/ip-up.d' >&2\nexit 1\n",
       C(58) + "\ncannot write /etc/ppp/ip-up.d\n" + C(46) + C(44) + "\n\n" +
           C(ConsoleText::EndIpScriptsFailed) + "\n"},
      {"clean-up command fails", "[Install]\ntrue\n\n[CleanUp]\nrm /etc/no-such-file\n",
       "#!/bin/sh\nexit 0\n",
       C(59) + "\n" + C(46) + "\n" + C(43) + "\nrm /etc/no-such-file\n" +
           "rm: cannot remove '/etc/no-such-file': No such file or directory\n" +
           C(ConsoleText::EndCleanUpFailed) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Distribution dist;
    WriteIndexLanguageFiles(dist);
    dist.Write("Install.conf", c.script);
    dist.Write("ip-up.install", c.ipUp, 0755);
    dist.Write("ip-down.install", "#!/bin/sh\nexit 0\n", 0755);
    SandboxOptions options;
    options.input = "yny";
    SandboxRun run = RunInstaller(dist, "-c", options);
    EXPECT_EQ(run.status, 4) << run.out << run.err;
    ASSERT_GE(run.out.size(), c.expectedTail.size()) << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - c.expectedTail.size()), c.expectedTail) << run.out;
  }
}

}  // namespace
