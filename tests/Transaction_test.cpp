// A kill at any point leaves the product the previous version or the new
// one, whole: with --transaction, the next start finishes or undoes the
// commit that a kill cut short; by default, the lists run on the system
// itself and the next start repairs the phase that a kill cut short from
// the run journal. Everything runs inside the project's sandbox, killed
// from outside the installer (a command of the list, or strace's fault
// injection).
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Harness.h"

namespace {

// Under strace the leak checker of a sanitizer build cannot run (it needs
// ptrace itself): traced runs go without it. Other builds ignore this.
const std::string kTraced = "ASAN_OPTIONS=detect_leaks=0 ";

const std::string kCrashScript = std::string(DRAVIK_SOURCE_DIR) + "/tests/transaction_crash.sh";
const std::string kAttackScript = std::string(DRAVIK_SOURCE_DIR) + "/tests/transaction_attack.sh";

// The lines of the crash script's report that are not "ok", and how many
// crash points it went through.
struct CrashReport {
  std::vector<std::string> failures;
  int cases = 0;
  int undoCases = 0;  // undo-SYSCALL: the kills that struck the failed commit's undo
  std::string whole;
};

CrashReport RunCrashTable(const std::string& what, const std::string& points, const std::string& mode) {
  Distribution distribution;
  SandboxRun run = RunInSandbox(Quote(kCrashScript) + " " + Quote(distribution.Dir()) + " " + what + " " + points +
                                " " + mode);
  CrashReport report;
  report.whole = run.out + run.err;
  std::istringstream lines(run.out);
  bool inFailure = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("cases ", 0) == 0) report.cases = std::stoi(line.substr(6));
    if (line.rfind("undo cases ", 0) == 0) report.undoCases = std::stoi(line.substr(11));
    if (line.rfind("case ", 0) == 0) inFailure = line.find(" FAIL") != std::string::npos;
    if (inFailure) report.failures.push_back(line);
  }
  return report;
}

struct AttackCase {
  const char* name;
  const char* script;  // the case of transaction_attack.sh
};

class TransactionAttack : public ::testing::TestWithParam<AttackCase> {};

// Another local user attacks the commit where it acts beside her entries,
// root paused at the exact call: whatever she swaps, moves or plants,
// nothing outside her own entries changes, and the installer or the
// recovery says what it did and did not do (transaction_attack.sh).
TEST_P(TransactionAttack, NothingOutsideHerOwnEntriesChanges) {
  const AttackCase& attack = GetParam();
  Distribution distribution;
  SandboxRun run = RunInSandbox(Quote(kAttackScript) + " " + Quote(distribution.Dir()) + " " + attack.script);
  // The attack was made: the case proves nothing otherwise.
  EXPECT_NE(run.out.find("attacked " + std::string(attack.script) + "\n"), std::string::npos) << run.out << run.err;
  EXPECT_NE(run.out.find("case " + std::string(attack.script) + " ok\n"), std::string::npos) << run.out << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransactionAttack,
    ::testing::Values(
        // Her directory, which the list takes over, swapped for a link to
        // /etc before the commit sets its owner and mode.
        AttackCase{"MetaSwapDuringTheCommit", "meta-install"},
        AttackCase{"MetaSwapBeforeTheRecovery", "meta-recover"},
        // A directory of her tree that root removes moved up into /var/tmp
        // while root is inside it.
        AttackCase{"TreeMovedDuringTheCleanUp", "cleanup-install"},
        AttackCase{"TreeMovedDuringTheRecoverysCleanUp", "cleanup-recover"},
        // Her entries at the name a removed entry is to be kept at.
        AttackCase{"PlantedWhereARemovedEntryIsKept", "planted-remove"}),
    [](const ::testing::TestParamInfo<AttackCase>& info) { return std::string(info.param.name); });

// Puts `lines` into the sample's install list before the command that makes
// the program executable.
void InsertBeforeChmod(Distribution& distribution, const std::string& lines) {
  std::string script = distribution.Read("Install.conf");
  std::size_t at = script.find("chmod 755 /usr/bin/dravik");
  ASSERT_NE(at, std::string::npos);
  script.insert(at, lines);
  distribution.Write("Install.conf", script);
}

// Runs `script` with /bin/sh in the sandbox, in the distribution's directory.
SandboxRun RunScript(const Distribution& distribution, const std::string& script) {
  SandboxOptions options;
  options.workingDir = distribution.Dir();
  return RunInSandbox(script, options);
}

struct CrashTable {
  const char* name;
  const char* what;    // install, decline, uninstall
  const char* points;  // commands, backup, or the system call that is made to kill
  int leastCases;      // fewer crash points than this: the table missed the commit
  const char* mode = "transaction";  // or plain: the lists run on the system itself
  int leastUndoCases = 0;  // undo-SYSCALL: fewer kills in the undo than this: the table missed it
};

class TransactionCrash : public ::testing::TestWithParam<CrashTable> {};

// Every crash point of the kind, each followed by --recover, a check that the
// product is the old or the new version whole (content, mode, owner,
// capabilities, nothing staged left beside it), and a declined run whose
// backup and restore must leave it as it is.
TEST_P(TransactionCrash, EveryKillLeavesOneVersionWholeAndAGoodBackup) {
  const CrashTable& table = GetParam();
  CrashReport report = RunCrashTable(table.what, table.points, table.mode);
  std::string failures;
  for (const std::string& line : report.failures) failures += line + "\n";
  EXPECT_TRUE(report.failures.empty()) << failures;
  EXPECT_GE(report.cases, table.leastCases) << report.whole;
  EXPECT_GE(report.undoCases, table.leastUndoCases) << report.whole;
}

INSTANTIATE_TEST_SUITE_P(
    Tables, TransactionCrash,
    ::testing::Values(
        // SIGKILL after each install command, and after each restore and
        // uninstall command.
        CrashTable{"InstallCommands", "install", "commands", 8},
        CrashTable{"RestoreCommands", "decline", "commands", 7},
        CrashTable{"UninstallCommands", "uninstall", "commands", 5},
        // SIGKILL at the installer's N-th call, for every N until a run
        // completes: the calls of the commit and of the recovery.
        // glibc makes renameat2 without flags a renameat: the commit puts
        // entries in place with renameat and moves old ones aside with
        // renameat2 (RENAME_NOREPLACE).
        CrashTable{"InstallRenameat", "install", "renameat", 3}, CrashTable{"InstallFsync", "install", "fsync", 5},
        // The commit links and removes relative to held directories.
        CrashTable{"InstallUnlinkat", "install", "unlinkat", 2}, CrashTable{"InstallLinkat", "install", "linkat", 2},
        CrashTable{"InstallRenameat2", "install", "renameat2", 1},
        CrashTable{"InstallSyncfs", "install", "syncfs", 2},
        CrashTable{"InstallJournalWrite", "install", "journal-write", 4},
        CrashTable{"DeclineRename", "decline", "rename", 2}, CrashTable{"DeclineJournalWrite", "decline", "journal-write", 4},
        CrashTable{"UninstallRenameat2", "uninstall", "renameat2", 5},
        CrashTable{"UninstallJournalWrite", "uninstall", "journal-write", 4},
        // The commit's last rename fails after its ready mark, so it undoes
        // what it took: SIGKILL at each call of the kind, the undo's
        // included; a kill in the undo must end, after --recover, with the
        // previous version whole and a recovery that says the undo was
        // finished.
        CrashTable{"UndoRenameat2", "install", "undo-renameat2", 5, "transaction", 3},
        CrashTable{"UndoUnlinkat", "install", "undo-unlinkat", 4, "transaction", 2},
        // Without a view, every process of the installer killed at once (a
        // power cut) after each command of the backup, install, restore and
        // uninstall lists: the next start repairs it from the run journal.
        CrashTable{"PlainBackupCommands", "install", "backup", 7, "plain"},
        CrashTable{"PlainInstallCommands", "install", "commands", 8, "plain"},
        CrashTable{"PlainRestoreCommands", "decline", "commands", 7, "plain"},
        CrashTable{"PlainUninstallCommands", "uninstall", "commands", 5, "plain"}),
    [](const ::testing::TestParamInfo<CrashTable>& info) { return std::string(info.param.name); });

// The order a power cut needs, read from an strace of one installation:
// every staged file's data is flushed (syncfs of its file system) before the
// journal says it is ready, the journal is flushed before the first change
// of a product directory (a rename into place, an old entry moved aside or
// given a second name), each changed directory is flushed after its last
// change, and the journal is marked done only after the last of them. The
// commit acts relative to directory descriptors: strace -y shows the path
// that each descriptor reaches.
TEST(Transaction, CommitFlushesInTheOrderAPowerCutNeeds) {
  Distribution distribution;
  SandboxRun run = RunScript(
      distribution,
      "printf 'ynn' | " + kTraced + "strace -f -qq -y -o /tmp/commit.trace -e trace=openat,write,fsync,syncfs,rename,"
      "renameat,renameat2,link,linkat,unlink,unlinkat ./dravik-setup --transaction -c > /dev/null && "
      "cat /tmp/commit.trace");
  ASSERT_EQ(run.status, 0) << run.err;
  // The calls of the process that commits (the front end, below the process
  // that was started), found by its opening of the journal; each line
  // starts with the process id.
  std::string committer;
  std::string ofCommitter;
  {
    std::istringstream all(run.out);
    for (std::string line; std::getline(all, line);) {
      if (committer.empty() && line.find("\"/var/lib/dravik-setup/journal\"") != std::string::npos &&
          line.find("O_CREAT") != std::string::npos) {
        committer = line.substr(0, line.find(' '));
      }
    }
    std::istringstream again(run.out);
    for (std::string line; std::getline(again, line);) {
      if (committer.empty() || line.compare(0, committer.size() + 1, committer + " ") != 0) continue;
      std::size_t call = line.find_first_not_of(' ', committer.size());
      ofCommitter += line.substr(call) + "\n";
    }
  }
  ASSERT_FALSE(committer.empty()) << run.out;
  // The path that the descriptor of a call's first argument reaches:
  // "renameat(17</usr/bin>, ..." gives "/usr/bin".
  auto firstPath = [](const std::string& line) {
    std::size_t open = line.find('(');
    std::size_t from = line.find('<', open);
    std::size_t to = line.find('>', from);
    if (from == std::string::npos || to == std::string::npos || from > line.find_first_of(",)", open)) return std::string();
    return line.substr(from + 1, to - from - 1);
  };
  // One line per call, in order; the journal's descriptor is followed from
  // its openat.
  std::vector<std::string> calls;
  std::istringstream lines(ofCommitter);
  std::string journalFd;
  int firstChange = -1, journalListed = -1, ready = -1, done = -1, firstSyncfs = -1;
  std::map<std::string, int> lastChange;  // changed directory -> its last change
  std::map<std::string, std::vector<int>> flushes;  // directory -> its fsyncs
  int index = 0;
  for (std::string line; std::getline(lines, line); ++index) {
    calls.push_back(line);
    if (line.find("openat(") != std::string::npos && line.find("/var/lib/dravik-setup/journal\"") != std::string::npos &&
        line.find("O_CREAT") != std::string::npos) {
      journalFd = line.substr(line.rfind("= ") + 2);
    }
    if (!journalFd.empty() && line.find("write(" + journalFd + ",") != std::string::npos) {
      if (line.find("\"ready\\n\"") != std::string::npos) {
        ready = index;
      } else if (line.find("\"done\\n\"") != std::string::npos) {
        done = index;
      } else if (journalListed < 0) {
        journalListed = index;
      }
    }
    if (line.rfind("syncfs(", 0) == 0 && firstSyncfs < 0) firstSyncfs = index;
    bool change = false;
    for (const char* call : {"rename(", "renameat(", "renameat2(", "link(", "linkat("}) {
      change = change || line.rfind(call, 0) == 0;
    }
    if (change && line.find(".dravik-") != std::string::npos && ready >= 0) {
      if (firstChange < 0) firstChange = index;
      std::string directory = firstPath(line);
      EXPECT_FALSE(directory.empty()) << line;  // every change is made relative to a held directory
      lastChange[directory] = index;
    }
    if (line.rfind("fsync(", 0) == 0 && !firstPath(line).empty()) flushes[firstPath(line)].push_back(index);
  }
  ASSERT_GE(journalListed, 0) << ofCommitter;
  EXPECT_LT(journalListed, firstSyncfs);  // the listing comes first: nothing is staged before it
  EXPECT_LT(firstSyncfs, ready);          // staged data on disk before the point of no return
  ASSERT_GE(firstChange, 0) << ofCommitter;
  EXPECT_LT(ready, firstChange);  // the journal is flushed (fsync after each write) before any change
  // The product's directories, each changed and flushed after its changes
  // and before the journal is marked done.
  EXPECT_TRUE(lastChange.count("/usr/bin")) << ofCommitter;
  ASSERT_GE(done, 0) << ofCommitter;
  for (const auto& [directory, changed] : lastChange) {
    SCOPED_TRACE(directory);
    bool flushed = false;
    for (int at : flushes[directory]) flushed = flushed || (at > changed && at < done);
    EXPECT_TRUE(flushed) << ofCommitter;
  }
  // Every journal write is followed by its fsync before the next step.
  for (int at : {journalListed, ready, done}) {
    ASSERT_LT(at + 1, static_cast<int>(calls.size()));
    EXPECT_NE(calls[static_cast<std::size_t>(at) + 1].find("fsync(" + journalFd + ")"), std::string::npos)
        << calls[static_cast<std::size_t>(at) + 1];
  }
}

TEST(Transaction, RecoverWithNothingPendingSaysSo) {
  Distribution distribution;
  SandboxRun run = RunInstaller(distribution, "--recover");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Nothing to recover: no interrupted change is pending.\n");
  EXPECT_TRUE(run.changes.empty()) << run.changes.front();
}

// A commit killed after its point of no return is finished by the next
// start of a front end, which says so in one line and goes on. (The
// product's path is spelt through a variable: the installer refuses to run
// while a command line naming it is running.)
TEST(Transaction, NextStartFinishesAnInterruptedCommit) {
  Distribution distribution;
  SandboxRun run = RunScript(
      distribution,
      "printf 'ynn' | " + kTraced +
          "strace -f -o /dev/null -e trace=renameat -e inject=renameat:signal=KILL:when=2 ./dravik-setup --transaction -c "
          "> /dev/null; echo killed $?; printf 'n' | ./dravik-setup -c; b=/usr/bin; cmp $b/dravik dravik && echo whole");
  EXPECT_NE(run.out.find("killed 137"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Recovery: the interrupted installation was completed; all of it is in place.\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("A previous installation was found."), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("whole"), std::string::npos) << run.out;
}

// A journal that another user could have written is never acted on, and
// nothing runs (no backup over a half-changed system).
TEST(Transaction, JournalAnotherUserCouldWriteIsRefused) {
  for (const char* spoil : {"chown 1000 /var/lib/dravik-setup/journal", "chmod 0666 /var/lib/dravik-setup/journal",
                            "chmod 0777 /var/lib/dravik-setup"}) {
    SCOPED_TRACE(spoil);
    Distribution distribution;
    SandboxRun run = RunScript(
        distribution,
        "printf 'ynn' | " + kTraced + "strace -f -o /dev/null -e trace=renameat -e inject=renameat:signal=KILL:when=1 "
        "./dravik-setup --transaction -c > /dev/null; " +
            std::string(spoil) + "; printf 'yn' | ./dravik-setup -c; echo status $?; ls /var/backups/dravik-setup");
    EXPECT_NE(run.out.find("Error: Setup's journal is not safe to use; nothing was done:\n  "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("status 2"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Saving it"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("No such file or directory"), std::string::npos) << run.err;
  }
}

// By default the lists run on the system itself: no view is made (here
// the kernel would refuse one to the installer and its children), and no
// line says anything about one. --transaction refuses where no view can be
// made, before anything runs; --no-transaction is the default said aloud.
TEST(Transaction, DefaultRunsOnTheSystemAndTransactionRefusesWithoutAView) {
  const std::string refuseUnshare = kTraced + "strace -f -o /dev/null -e trace=unshare -e inject=unshare:error=EPERM ";
  Distribution distribution;
  for (const char* option : {"", "--no-transaction "}) {
    SCOPED_TRACE(option);
    SandboxRun plain =
        RunScript(distribution, "printf 'ynn' | " + refuseUnshare + "./dravik-setup " + option + "-c; echo status $?");
    EXPECT_EQ(plain.out.find("private view"), std::string::npos) << plain.out;
    EXPECT_EQ(plain.out.find("Applying the changes"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("status 0"), std::string::npos) << plain.out;
    EXPECT_TRUE(plain.Changed("added /usr/bin/dravik")) << plain.err;
  }

  SandboxRun required =
      RunScript(distribution, "printf 'ynn' | " + refuseUnshare + "./dravik-setup --transaction -c; echo status $?");
  EXPECT_NE(required.out.find("Error: --transaction: nothing was run; no private view can be made:\n  "), std::string::npos)
      << required.out;
  EXPECT_NE(required.out.find("status 2"), std::string::npos) << required.out;
  EXPECT_TRUE(required.changes.empty()) << required.changes.front();
}

// A failing install command throws the view away: none of what the list
// did before it reaches the system, so no restore runs over a system that
// never saw the installation (a restore that moves a saved file back would
// lose the administrator's own), and the run says that nothing changed.
TEST(Transaction, FailedListLeavesTheSystemUntouchedAndRunsNoRestore) {
  Distribution distribution;
  std::string script = distribution.Read("Install.conf");
  std::size_t at = script.find("chmod 755 /usr/bin/dravik");
  ASSERT_NE(at, std::string::npos);
  script.insert(at, "false\n");
  at = script.find("[Restore]\n");
  ASSERT_NE(at, std::string::npos);
  script.insert(at + 10, "touch /var/lib/restore-ran\n");
  distribution.Write("Install.conf", script);
  SandboxRun run = RunScript(distribution, "printf y | ./dravik-setup --transaction -c; echo status $?");
  EXPECT_NE(run.out.find("status 1"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Applying the changes"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("dravik was not installed; nothing was changed.\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Setup now restores the previous state."), std::string::npos) << run.out;
  for (const std::string& change : run.changes) {
    EXPECT_EQ(change.find("dravik"), std::string::npos) << change;
    EXPECT_EQ(change.find("restore-ran"), std::string::npos) << change;
  }
}

// Only the files wait for the commit: a command of the install list sees
// the machine's processes (a check for a running program, a pkill), not the
// empty process table of a view of its own.
TEST(Transaction, CommandsSeeTheMachinesProcesses) {
  Distribution distribution;
  InsertBeforeChmod(distribution,
                    "if test -d /proc/$(cat /var/lib/neighbour.pid); then echo seen; else echo unseen; fi "
                    "> /var/lib/neighbour.seen\n");
  SandboxRun run = RunScript(distribution,
                             "sleep 600 & echo $! > /var/lib/neighbour.pid; printf 'ynn' | "
                             "./dravik-setup --transaction -c >/dev/null; echo status $?; cat /var/lib/neighbour.seen");
  EXPECT_NE(run.out.find("status 0"), std::string::npos) << run.out << run.err;
  EXPECT_NE(run.out.find("\nseen"), std::string::npos) << run.out;
}

// From inside the view the service manager sees a chroot: systemctl and the
// programs that hand requests to it skip them and still succeed, so a
// service the script starts or reloads would silently not be. chattr sets
// flags that the view's memory file system mostly lacks and the commit does
// not carry. A command that runs one of them refuses the commit, naming the
// program and the process; a command that only reads one (a copy, a
// checksum) does not.
TEST(Transaction, AProgramWhoseEffectTheViewCannotKeepRefusesTheCommit) {
  const std::string kServiceManager = " ran it; the service manager ignores requests from the view\n";
  struct Case {
    const char* name;
    const char* command;
    const char* named;  // the program the refusal names; empty: installed
    std::string reason;
  };
  const Case cases[] = {
      {"Systemctl", "systemctl daemon-reload\n", "/usr/bin/systemctl", kServiceManager},
      {"SystemctlByItsOtherName", "/bin/systemctl restart dravik.service\n", "/usr/bin/systemctl", kServiceManager},
      {"ServiceWrapper", "service dravik start\n", "/usr/sbin/service", kServiceManager},
      {"Chattr", "chattr +i /usr/share/doc/dravik/COPYING || true\n", "/usr/bin/chattr",
       " ran it; the view cannot keep a file's own flags\n"},
      {"FreeSpace", "df -Pk /usr > /dev/null\n", "/usr/bin/df",
       " ran it; in the view it sees the memory's free space\n"},
      {"ReadOnly", "cat /usr/bin/systemctl /usr/sbin/service /usr/bin/chattr /usr/bin/df > /dev/null\n", "", ""},
  };
  // Stand-ins that succeed as the real programs do in a chroot; the wrapper
  // asks systemctl in turn.
  SandboxOptions options;
  options.seeds["/usr/bin/systemctl"] = "#!/bin/sh\nexit 0\n";
  options.seeds["/usr/sbin/service"] = "#!/bin/sh\nexec systemctl \"$2\" \"$1\"\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Distribution distribution;
    InsertBeforeChmod(distribution, c.command);
    options.workingDir = distribution.Dir();
    SandboxRun run = RunInSandbox("printf 'ynn' | ./dravik-setup --transaction -c; echo status $?", options);
    if (*c.named == '\0') {
      EXPECT_NE(run.out.find("status 0"), std::string::npos) << run.out;
      EXPECT_TRUE(run.Changed("added /usr/bin/dravik")) << run.out;
      continue;
    }
    EXPECT_NE(run.out.find("Error: the changes were not applied; committed, they would differ here:\n  " +
                           std::string(c.named) + "\n    process "),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(c.reason), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("status 1"), std::string::npos) << run.out;
    for (const std::string& change : run.changes) EXPECT_EQ(change.find("dravik"), std::string::npos) << change;
  }
}

// The view keeps what the commands write in memory. When that runs out, a
// command may fail, or write less, where the disk had room: a failed list
// says so below its failure, and a list that went on regardless is not
// committed. Either way nothing reached the system. A size that is none
// refuses the view before anything runs.
TEST(Transaction, AViewWhoseMemoryRanOutSaysSoAndChangesNothing) {
  struct Case {
    const char* name;
    const char* command;
    const char* space;
    std::string says;
    int status;
  };
  const Case cases[] = {
      {"ListFails", "head -c 48M /dev/zero > /var/lib/dravik-big\n", "16m",
       "The view's memory (16 MiB) ran out; a command may have failed for that.\n"
       "dravik was not installed; nothing was changed.\n",
       1},
      {"ListGoesOn", "head -c 48M /dev/zero > /var/lib/dravik-big || true\n", "16m",
       "Error: the changes were not applied; the view's memory (16 MiB) ran out.\n"
       "The system was left as it was.\n",
       1},
      {"NotASize", "true\n", "lots", "lots is not a size such as 512m, 2g or 25%", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Last in the install list: no command after it needs the room.
    Distribution distribution;
    std::string script = distribution.Read("Install.conf");
    const std::string last = "chmod 644 /usr/share/doc/dravik/COPYING\n";
    std::size_t at = script.find(last);
    ASSERT_NE(at, std::string::npos);
    distribution.Write("Install.conf", script.insert(at + last.size(), c.command));
    SandboxOptions options;
    options.workingDir = distribution.Dir();
    options.environment.push_back(std::string("DRAVIK_TRANSACTION_SPACE=") + c.space);
    SandboxRun run = RunInSandbox("printf 'ynn' | ./dravik-setup --transaction -c; echo status $?", options);
    EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("status " + std::to_string(c.status)), std::string::npos) << run.out;
    for (const std::string& change : run.changes) EXPECT_EQ(change.find("dravik"), std::string::npos) << change;
  }
}

// A directory that another user can change could lead the commit, which
// acts as root, somewhere else: the commit refuses before it changes
// anything, names the directory, and (nothing having reached the system)
// runs no restore. Root's sticky directory is fine.
TEST(Transaction, ACommitRefusesADirectoryAnotherUserCanChange) {
  struct Case {
    const char* name;
    const char* make;  // makes /var/lib/shared
    bool refused;
  };
  const Case cases[] = {
      {"owned by another user", "mkdir -m 755 /var/lib/shared && chown 65534:65534 /var/lib/shared", true},
      {"writable by all, not sticky", "mkdir -m 777 /var/lib/shared", true},
      {"root's and sticky", "mkdir -m 1777 /var/lib/shared", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Distribution distribution;
    std::string script = distribution.Read("Install.conf");
    std::size_t at = script.find("chmod 755 /usr/bin/dravik");
    ASSERT_NE(at, std::string::npos);
    script.insert(at, "echo planted > /var/lib/shared/planted\n");
    at = script.find("[Restore]\n");
    ASSERT_NE(at, std::string::npos);
    script.insert(at + 10, "touch /var/lib/restore-ran\n");
    distribution.Write("Install.conf", script);
    SandboxRun run = RunScript(distribution, std::string(c.make) + " && printf 'ynn' | ./dravik-setup --transaction -c; "
                                             "echo status $?; cat /var/lib/shared/planted");
    if (!c.refused) {
      EXPECT_NE(run.out.find("status 0"), std::string::npos) << run.out << run.err;
      EXPECT_NE(run.out.find("\nplanted"), std::string::npos) << run.out;
      continue;
    }
    EXPECT_NE(run.out.find("status 1"), std::string::npos) << run.out << run.err;
    EXPECT_NE(run.out.find("Error: the changes were not applied; users other than root can change:\n  /var/lib/shared\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("dravik was not installed; nothing was changed.\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("\nplanted"), std::string::npos) << run.out;
    for (const std::string& change : run.changes) {
      EXPECT_EQ(change.find("dravik"), std::string::npos) << change;
      EXPECT_EQ(change.find("planted"), std::string::npos) << change;
      EXPECT_EQ(change.find("restore-ran"), std::string::npos) << change;
    }
  }
}

// What the administrator changes while the console waits at its first
// setup question (a user added, a file edited), the commit would overwrite
// with the view's older copies: it refuses, lists what changed, and leaves
// the system as the administrator made it.
// Another process changes what the install list changes while the list
// runs (the list's last command waits until the change is made): the
// commit is refused, the changed entries are listed, the other change is
// kept, and nothing of the list reached the system.
TEST(Transaction, ACommitRefusesWhatChangedMeanwhile) {
  struct Case {
    const char* name;
    const char* during;
    std::vector<std::string> listed;
    const char* observe;
    const char* shows;
  };
  const Case cases[] = {
      {"a user added", "useradd --no-create-home carol", {"/etc/passwd", "/etc/group", "/etc/shadow"},
       "getent passwd carol dravsvc | cut -d: -f1", "carol\n"},
      {"a password locked", "usermod -L nobody", {"/etc/shadow"}, "getent shadow nobody dravsvc | cut -c1-8",
       "nobody:!"},
      {"a group added", "groupadd staffers", {"/etc/group"}, "getent group staffers dravsvc | cut -d: -f1",
       "staffers\n"},
      {"a file rewritten", "echo from-the-administrator > /var/lib/settings", {"/var/lib/settings"},
       "cat /var/lib/settings", "from-the-administrator\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Distribution distribution;
    InsertBeforeChmod(distribution,
                      "useradd --system --no-create-home dravsvc\n"
                      "echo from-the-installer > /var/lib/settings\n"
                      "sleep 60 || true\n");
    SandboxRun run = RunScript(
        distribution,
        std::string("echo before > /var/lib/settings\n"
                    "./dravik-setup --transaction -c > /run/out 2>&1 <<'KEYS' &\nynn\nKEYS\n"
                    "installer=$!\n"
                    "while ! pgrep -f '^sleep 60$' > /dev/null && kill -0 $installer 2>/dev/null; do sleep 0.05; done\n") +
            c.during +
            "\n"
            "pkill -f '^sleep 60$'\n"
            "wait $installer\n"
            "echo \"status $?\"\n"
            "cat /run/out\n"
            "echo '== after'\n" +
            c.observe + "\n");
    EXPECT_NE(run.out.find("status 1"), std::string::npos) << run.out << run.err;
    EXPECT_NE(run.out.find("Error: the changes were not applied; changed on the system meanwhile:\n"),
              std::string::npos)
        << run.out;
    for (const std::string& entry : c.listed) {
      EXPECT_NE(run.out.find("\n  " + entry + "\n"), std::string::npos) << entry << "\n" << run.out;
    }
    EXPECT_NE(run.out.find("dravik was not installed; nothing was changed.\n"), std::string::npos) << run.out;
    std::size_t after = run.out.find("== after\n");
    ASSERT_NE(after, std::string::npos) << run.out;
    EXPECT_EQ(run.out.substr(after, std::string("== after\n").size() + std::string(c.shows).size()),
              std::string("== after\n") + c.shows);
    // Nothing of the list: no dravsvc, no program.
    EXPECT_EQ(run.out.find("dravsvc", after), std::string::npos) << run.out;
    for (const std::string& change : run.changes) {
      EXPECT_EQ(change.find("/usr/bin/dravik"), std::string::npos) << change;
    }
  }
}

}  // namespace

namespace {

// A run cut short in its install list whose repair fails: the failed
// command is shown, nothing else runs (no backup, no question), the
// journal stays, and once the cause is put right --recover finishes the
// repair. Afterwards nothing of the installer's journal is left.
TEST(RunRepair, ARepairThatFailsStopsEverythingUntilItIsFinished) {
  Distribution distribution;
  distribution.Write("Install.conf",
                     "[Backup]\ntouch /var/lib/backup-ran\n\n"
                     "[Install]\ntouch /usr/share/half-installed\n"
                     "test -e /var/lib/struck || { touch /var/lib/struck; kill -KILL $PPID $(ps -o ppid= -p $PPID); }\n"
                     "touch /usr/share/never\n\n"
                     "[Restore]\ntest -e /var/lib/restore-may-run\nrm -f /usr/share/half-installed\n\n"
                     "[UnInstall]\ntrue\n");
  SandboxRun run = RunScript(
      distribution,
      "printf y | ./dravik-setup -c > /dev/null; echo \"killed $?\"; "
      "b=/usr/bin; mkdir -p $b; printf '#!/bin/sh\\n' > $b/dravik; chmod 755 $b/dravik; "
      "printf y | ./dravik-setup -c; echo \"next $?\"; test -e /var/lib/backup-ran && echo 'backup ran'; "
      "test -e /var/lib/dravik-setup/run && echo 'journal kept'; "
      "touch /var/lib/restore-may-run; ./dravik-setup --recover; echo \"recover $?\"; "
      "test -e /usr/share/half-installed && echo 'still half installed'; "
      "test -e /var/lib/dravik-setup && echo 'journal left'; ./dravik-setup --recover");
  EXPECT_NE(run.out.find("killed 137\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Recovery: undoing the interrupted installation ([Restore])... \n"
                         "Error: a command failed.\ntest -e /var/lib/restore-may-run\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Error: the interrupted run could not be repaired (a command failed).\n"
                         "Nothing else was run; fix the cause, then run dravik-setup --recover.\nnext 2\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("backup ran"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("journal kept"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Recovery: undoing the interrupted installation ([Restore])... done.\nrecover 0\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("still half installed"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("journal left"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Nothing to recover: no interrupted change is pending.\n"), std::string::npos) << run.out;
  EXPECT_FALSE(run.Changed("added /usr/share/never"));
}

// A setup action cut short (here the ip-up script, with every process of
// the installer killed in its middle) runs again at the next start; the
// product was installed before it and stays.
TEST(RunRepair, AnInterruptedSetupActionRunsAgain) {
  Distribution distribution;
  distribution.Write("ip-up.install",
                     ShellScript("test -e /var/lib/struck || { touch /var/lib/struck; pkill -KILL -x dravik-setup; "
                                 "exit 1; }\necho up >> /etc/faithful-ip-up\n"),
                     0755);
  distribution.Write("ip-down.install", ShellScript("exit 0\n"), 0755);
  SandboxRun run = RunScript(distribution,
                             "printf yny | ./dravik-setup -c > /dev/null; echo \"killed $?\"; "
                             "./dravik-setup --recover; echo \"recover $?\"; cat /etc/faithful-ip-up; "
                             "b=/usr/bin; cmp $b/dravik dravik && echo installed");
  EXPECT_NE(run.out.find("killed 137\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Recovery: installing the ip-up/ip-down scripts again (interrupted)... done.\n"
                         "recover 0\nup\ninstalled\n"),
            std::string::npos)
      << run.out << run.err;
}

// A run journal that another user could have written is never acted on:
// its lists would be commands run as root.
TEST(RunRepair, ARunJournalAnotherUserCouldWriteIsRefused) {
  for (const char* spoil : {"chown 1000 /var/lib/dravik-setup/run", "chmod 0666 /var/lib/dravik-setup/run",
                            "chmod 0777 /var/lib/dravik-setup"}) {
    SCOPED_TRACE(spoil);
    Distribution distribution;
    distribution.Write("Install.conf",
                       "[Install]\nkill -KILL $PPID $(ps -o ppid= -p $PPID)\n\n"
                       "[Restore]\ntouch /var/lib/restore-ran\n\n[UnInstall]\ntrue\n");
    SandboxRun run = RunScript(distribution, "printf y | ./dravik-setup -c > /dev/null; " + std::string(spoil) +
                                                 "; ./dravik-setup --recover; echo status $?");
    EXPECT_NE(run.out.find("Error: Setup's journal is not safe to use; nothing was done:\n  "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("status 2"), std::string::npos) << run.out;
    EXPECT_FALSE(run.Changed("added /var/lib/restore-ran"));
  }
}

}  // namespace
