// The wizard and its toolkit live in dravik-wizard.so beside the executable:
// the console front ends never load the toolkit, and a wizard start without
// a usable module stops with one line and runs nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "Harness.h"

namespace {

TEST(WizardModule, TheConsoleFrontEndsDoNotLoadTheToolkit) {
  Distribution dist;
  WriteIndexLanguageFiles(dist);
  // The command's parent is the installer: its memory map must name no
  // toolkit library.
  dist.Write("Install.conf", "[UnInstall]\n! grep -e libgtk -e libgdk -e libglib /proc/$PPID/maps >&2\n\n");
  SandboxRun run = RunInstaller(dist, "-u");
  EXPECT_EQ(run.out, "<C1>\n\n<C47><C44>\n") << dist.Read("stdout");
  EXPECT_EQ(run.status, 0) << dist.Read("stdout");
}

TEST(WizardModule, AWizardStartWithoutAUsableModuleStops) {
  struct Case {
    const char* name;
    void (*spoil)(const Distribution&);
    const char* reason;  // what the loader tells after the module's path
  };
  const Case cases[] = {
      {"missing", [](const Distribution& d) { d.Remove("dravik-wizard.so"); },
       "cannot open shared object file"},
      {"garbage", [](const Distribution& d) { d.Write("dravik-wizard.so", std::string(4096, '\x7f')); },
       "invalid ELF header"},
      {"a directory",
       [](const Distribution& d) {
         d.Remove("dravik-wizard.so");
         ::mkdir(d.Path("dravik-wizard.so").c_str(), 0755);
       },
       "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Distribution dist;
    WriteIndexLanguageFiles(dist);
    dist.Write("Install.conf", "[Backup]\ntouch /etc/ran\n\n[Install]\ntouch /etc/ran\n\n");
    c.spoil(dist);
    SandboxRun run = RunInstaller(dist, "");
    std::string prefix = "Error: cannot load " + dist.Path("dravik-wizard.so") + ": ";
    EXPECT_EQ(run.out.substr(0, prefix.size()), prefix) << run.out;
    EXPECT_NE(run.out.find(c.reason), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "one line: " << run.out;
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.changes.empty());
  }
}

}  // namespace
