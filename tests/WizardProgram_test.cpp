// The wizard and its toolkit are the program dravik-wizard beside
// dravik-setup: the console front ends never load the toolkit, and a wizard
// start without a usable wizard program stops with one line and runs nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "Harness.h"

namespace {

TEST(WizardProgram, TheConsoleFrontEndsDoNotLoadTheToolkit) {
  Distribution dist;
  WriteIndexLanguageFiles(dist);
  // The command's parent is the installer: its memory map must name no
  // toolkit library.
  dist.Write("Install.conf", "[UnInstall]\n! grep -e libgtk -e libgdk -e libglib /proc/$PPID/maps >&2\n\n");
  SandboxRun run = RunInstaller(dist, "-u");
  EXPECT_EQ(run.out, "<C1>\n\n<C47><C44>\n") << dist.Read("stdout");
  EXPECT_EQ(run.status, 0) << dist.Read("stdout");
}

TEST(WizardProgram, DravikSetupHandsTheWizardOverToIt) {
  Distribution dist;
  WriteIndexLanguageFiles(dist);
  dist.Write("Install.conf", "[Backup]\ntouch /etc/ran\n\n[Install]\ntouch /etc/ran\n\n");
  // Without a display the toolkit gives up at once: the message shows that
  // the wizard program, with the toolkit, got as far as starting it.
  SandboxOptions options;
  options.environment = {"DISPLAY="};
  SandboxRun run = RunInstaller(dist, "--english", options);
  EXPECT_NE(run.err.find("cannot open display"), std::string::npos) << run.err;
  EXPECT_NE(run.status, 0);
  EXPECT_TRUE(run.changes.empty());
}

TEST(WizardProgram, AWizardStartWithoutAUsableWizardProgramStops) {
  struct Case {
    const char* name;
    void (*spoil)(const Distribution&);
    const char* reason;
  };
  const Case cases[] = {
      {"missing", [](const Distribution& d) { d.Remove("dravik-wizard"); },
       "No such file or directory"},
      {"garbage", [](const Distribution& d) { d.Write("dravik-wizard", std::string(4096, '\x7f'), 0755); },
       "Exec format error"},
      {"not executable",
       [](const Distribution& d) { d.Write("dravik-wizard", d.Read("dravik-wizard"), 0644); },
       "Permission denied"},
      {"a directory",
       [](const Distribution& d) {
         d.Remove("dravik-wizard");
         ::mkdir(d.Path("dravik-wizard").c_str(), 0755);
       },
       "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Distribution dist;
    WriteIndexLanguageFiles(dist);
    dist.Write("Install.conf", "[Backup]\ntouch /etc/ran\n\n[Install]\ntouch /etc/ran\n\n");
    c.spoil(dist);
    SandboxRun run = RunInstaller(dist, "");
    EXPECT_EQ(run.out, "Error: cannot start " + dist.Path("dravik-wizard") + ": " + c.reason + "\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.changes.empty());
  }
}

}  // namespace
