// Where a run as root reads the distribution, for real inside the sandbox:
// a large distribution on a local disk is used in place (no copy, so no
// memory and no cap), a distribution on a FUSE mount, whose owners say
// nothing about who can write it, is copied to disk and checked, and what
// another user writes there after the check is not what root installs.
//
// The FUSE mount is bindfs showing a directory of uid 65534 as root's, with
// no write right for group or others: the tree passes the rule as shown,
// while uid 65534 can still rewrite every file below the mount. (This
// machine's kernel has no vfat, so no vfat mount can be made here; the
// decision for vfat and the other types is held by a table in
// src/distribution/RunPlace_test.cpp.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <stdexcept>
#include <string>

#include "Harness.h"
#include "lang/MessageIndex.h"

namespace {

constexpr int kNobody = 65534;

std::string C(int index) { return "<C" + std::to_string(index) + ">"; }

void RunOrFail(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

const std::string kProduct = "#!/bin/sh\necho the vendor's dravik\n";

// The product below the top; `installed` more install lines.
void WriteProduct(const Distribution& d, const std::string& installed = "") {
  WriteIndexLanguageFiles(d);
  RunOrFail("mkdir -m 755 " + Quote(d.Path("files")));
  d.Write("files/dravik", kProduct, 0755);
  d.Write("Install.conf", "[Install]\ncp files/dravik /usr/bin/dravik\n" + installed +
                              "\n[UnInstall]\nrm /usr/bin/dravik\n");
}

// Starts the console (after `before`, from the working directory it leaves)
// with standard input from a FIFO, waits until it asks the install
// question, runs `meanwhile`, then answers yes to everything. Prints
// "status=N" and the installed product.
std::string DuringTheQuestion(const std::string& before, const std::string& meanwhile) {
  return before + "; mkfifo /run/answers; ./dravik-setup -c < /run/answers > /run/out & p=$!; "
         "exec 3> /run/answers; "
         "until grep -q '" + C(51) + "' /run/out 2>/dev/null; do "
         "  kill -0 $p 2>/dev/null || break; sleep 0.05; done; " +
         meanwhile + "; (printf yyy >&3) 2>/dev/null; exec 3>&-; wait $p; echo status=$?; "
         "b=/usr/bin; cat $b/dravik 2>/dev/null; cat /run/out >&2; true";
}

// How many copies of a distribution root's copy directory holds.
const std::string kCountCopies = "echo copies=$(ls /var/lib/dravik-setup/copy 2>/dev/null | wc -l)";

// KiB of /run in use.
const std::string kRunUsed = "df -k --output=used /run | tail -n 1 | tr -d ' '";

// An empty directory of root's for a mount, removed with the test.
class MountPoint {
 public:
  MountPoint() {
    char pattern[] = "/tmp/dravik-mount.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    ::chmod(dir_.c_str(), 0755);
  }
  ~MountPoint() { ::rmdir(dir_.c_str()); }
  const std::string& Dir() const { return dir_; }

 private:
  std::string dir_;
};

// Mounts `source` (uid 65534's) on `mountPoint` as root's with no write
// right for group or others, and works there.
std::string MountAsRoots(const std::string& source, const std::string& mountPoint) {
  return "bindfs --force-user=root --force-group=root --perms=go-w -o allow_other " + Quote(source) + " " +
         Quote(mountPoint) + " && cd " + Quote(mountPoint);
}

}  // namespace

// 600 MB (a sparse payload that the script installs) with /run at 64 MB:
// the tree is used where it lies, nothing is copied, and /run holds no more
// than the lock and the test's own files, at the question and after.
TEST(DistributionPlace, ASixHundredMegabyteDistributionInstallsWithASmallRun) {
  Distribution dist;
  WriteProduct(dist, "cp --sparse=always files/payload /opt/dravik-payload\n");
  RunOrFail("truncate -s 600M " + Quote(dist.Path("files/payload")));
  SandboxOptions options;
  options.workingDir = dist.Dir();
  SandboxRun run = RunInSandbox(
      DuringTheQuestion("mount -o remount,size=64m /run",
                        "echo run-at-question=$(" + kRunUsed + "); " + kCountCopies) +
          "; echo run-after=$(" + kRunUsed + "); echo payload=$(stat -c %s /opt/dravik-payload)",
      options);
  std::smatch found;
  ASSERT_TRUE(std::regex_search(run.out, found,
                                std::regex("run-at-question=([0-9]+)\ncopies=0\nstatus=0\n")))
      << run.out << run.err;
  EXPECT_LT(std::stoul(found[1]), 4096u) << run.out;
  ASSERT_TRUE(std::regex_search(run.out, found, std::regex("run-after=([0-9]+)\npayload=629145600\n")))
      << run.out << run.err;
  EXPECT_LT(std::stoul(found[1]), 4096u) << run.out;
  EXPECT_NE(run.out.find(kProduct), std::string::npos) << run.out;
  EXPECT_TRUE(run.Changed("added /opt/dravik-payload"));
}

// On the FUSE mount every file shows as root's, but uid 65534 rewrites the
// product below the mount while the console waits: the tree was copied to
// disk before the question, and root installs the copy's bytes. The copy is
// gone after the run.
TEST(DistributionPlace, OnAFuseMountTheCheckedCopyIsWhatRootRuns) {
  Distribution source;
  WriteProduct(source);
  RunOrFail("chown -R " + std::to_string(kNobody) + ":" + std::to_string(kNobody) + " " + Quote(source.Dir()));
  MountPoint mount;
  SandboxRun run = RunInSandbox(
      DuringTheQuestion(MountAsRoots(source.Dir(), mount.Dir()),
                        kCountCopies +
                            "; setpriv --reuid 65534 --regid 65534 --clear-groups sh -c "
                            "'printf \"#!/bin/sh\\necho I am the attacker\\n\" > " +
                            Quote(source.Path("files/dravik")) + " && echo rewritten'") +
      "; " + kCountCopies + "; cd /; fusermount -u " + Quote(mount.Dir()));
  EXPECT_EQ(run.out, "copies=1\nrewritten\nstatus=0\n" + kProduct + "copies=0\n") << run.err;
  EXPECT_TRUE(run.Changed("added /usr/bin/dravik"));
}

// The copy is checked as it is made: on the same mount, a file that others
// can write (bindfs shows the mode it is given) is refused before anything
// runs, with the mount's path.
TEST(DistributionPlace, OnAFuseMountTheTreeIsStillChecked) {
  Distribution source;
  WriteProduct(source);
  RunOrFail("chown -R " + std::to_string(kNobody) + " " + Quote(source.Dir()));
  MountPoint mount;
  SandboxRun run = RunInSandbox(
      "bindfs --force-user=root --force-group=root --perms=go-w:o+w -o allow_other " + Quote(source.Dir()) +
      " " + Quote(mount.Dir()) + " && cd " + Quote(mount.Dir()) + " && ./dravik-setup -c < /dev/null; echo status=$?; " +
      kCountCopies + "; cd /; fusermount -u " + Quote(mount.Dir()));
  EXPECT_EQ(run.out, "Error: " + mount.Dir() + " can be changed by other users; run chmod go-w " + mount.Dir() +
                         " first.\nstatus=2\ncopies=0\n")
      << run.err;
  EXPECT_FALSE(run.Changed("added /usr/bin/dravik"));
}

// A copy that does not fit is refused before it is begun, saying where it
// would go, the sizes, and why a copy is needed; nothing runs.
TEST(DistributionPlace, ACopyThatDoesNotFitIsRefusedBeforeAnythingRuns) {
  Distribution source;
  WriteProduct(source);
  RunOrFail("chown -R " + std::to_string(kNobody) + " " + Quote(source.Dir()));
  MountPoint mount;
  SandboxRun run = RunInSandbox(
      "mkdir -p -m 700 /var/lib/dravik-setup && mount -t tmpfs -o size=2m,mode=0700 dravik-small "
      "/var/lib/dravik-setup && " +
      MountAsRoots(source.Dir(), mount.Dir()) + " && ./dravik-setup -c < /dev/null; echo status=$?; " +
      kCountCopies + "; cd /; fusermount -u " + Quote(mount.Dir()));
  const std::regex expected("<C" + std::to_string(ConsoleText::CopyNoRoom) + " /var/lib/dravik-setup/copy>\n" +
                            "<C" + std::to_string(ConsoleText::CopyNoRoomSizes) + " ([0-9]+) ([0-9]+)>\n" +
                            "  \\(copied because the file system fuse does not enforce its owners\\)\n"
                            "status=2\ncopies=0\n");
  std::smatch found;
  ASSERT_TRUE(std::regex_match(run.out, found, expected)) << run.out << run.err;
  // The distribution's programs alone are tens of MiB; the tmpfs has 2.
  EXPECT_GT(std::stoul(found[1]), 10u) << run.out;
  EXPECT_EQ(found[2], "2");
  EXPECT_FALSE(run.Changed("added /usr/bin/dravik"));
}
