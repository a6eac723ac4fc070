#include "trial/Trial.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// A process that has asked once outside a view, then enters one (a root of
// its own, an overlay mounted as the trial mounts it), asks again: it must
// be told it is in the view. Runs in a child with a mount namespace of its
// own; nothing it mounts reaches the machine.
TEST(InTrialView, AnswersAfreshOnceTheProcessSeesAnotherRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  char scratch[] = "/tmp/trial-view.XXXXXX";
  ASSERT_NE(::mkdtemp(scratch), nullptr);
  const std::string top = scratch;
  for (const char* dir : {"/lower1", "/lower1/proc", "/lower2", "/root"})
    ASSERT_EQ(::mkdir((top + dir).c_str(), 0755), 0);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (InTrialView()) ::_exit(1);
    if (InTrialView()) ::_exit(2);  // asked again where nothing changed
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(10);
    const std::string layers = "lowerdir=" + top + "/lower1:" + top + "/lower2";
    if (::mount(kTrialMountSource, (top + "/root").c_str(), "overlay", 0, layers.c_str()) != 0) ::_exit(11);
    // Mounted, but not as the root the process sees: still outside.
    if (InTrialView()) ::_exit(3);
    if (::mount("proc", (top + "/root/proc").c_str(), "proc", 0, nullptr) != 0) ::_exit(12);
    if (::chroot((top + "/root").c_str()) != 0 || ::chdir("/") != 0) ::_exit(13);
    ::_exit(InTrialView() ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  for (const char* dir : {"/lower1/proc", "/lower1", "/lower2", "/root", ""}) ::rmdir((top + dir).c_str());
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 11) GTEST_SKIP() << "this kernel mounts no overlay here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1, 2: a view seen outside one; 3: before entering it; 4: after";
}

}  // namespace
