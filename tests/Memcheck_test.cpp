// valgrind's memcheck watches the real dravik-setup through a whole life of
// the sample product inside one sandbox: a console installation with both
// setup actions, a second one over it that is declined (so the backup and
// the restore run), and the uninstall. The commands' shells are not traced.
#include <gtest/gtest.h>

#include <string>

#include "Harness.h"

namespace {

TEST(Memcheck, ConsoleInstallationsAndUninstallHaveNoMemoryErrors) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "valgrind cannot run a build with AddressSanitizer";
#endif
  Distribution dist;
  WriteIndexLanguageFiles(dist);
  const std::string memcheck =
      "valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,possible "
      "--trace-children=no --log-file=";
  SandboxOptions options;
  options.workingDir = dist.Dir();
  // The product's path is kept out of this command line: the installer's
  // search for a running product would find the sandbox's shell otherwise.
  SandboxRun run = RunInSandbox(
      "printf yyy | " + memcheck + "install.vg ./dravik-setup -c > install.out || exit 10; "
      "b=/usr/bin; test -x $b/dravik || exit 11; "
      "printf n | " + memcheck + "declined.vg ./dravik-setup -c > declined.out || exit 12; "
      "test -x $b/dravik || exit 13; " +
      memcheck + "uninstall.vg ./dravik-setup -u > uninstall.out || exit 14; "
      "test ! -e $b/dravik || exit 15",
      options);
  EXPECT_EQ(run.status, 0) << run.err << dist.Read("install.out") << dist.Read("declined.out")
                           << dist.Read("uninstall.out");
  for (const char* log : {"install.vg", "declined.vg", "uninstall.vg"}) {
    // --quiet leaves the log empty unless memcheck has something to report.
    EXPECT_EQ(dist.Read(log), "") << log;
  }
  // The declined run found the first installation, saved it and put it back.
  std::string declined = dist.Read("declined.out");
  EXPECT_NE(declined.find("<C40>"), std::string::npos) << declined;
  EXPECT_NE(declined.find("<C42>"), std::string::npos) << declined;
  EXPECT_TRUE(run.Changed("changed /usr/sbin/pppd")) << "the set-user-id bit stays";
}

}  // namespace
