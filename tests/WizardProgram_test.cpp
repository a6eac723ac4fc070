// The wizard and its toolkit are the program dravik-wizard beside
// dravik-setup: the console front ends and the usage never load the toolkit,
// a wizard start without a usable wizard program, or without a display,
// stops with one line and runs nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include "Harness.h"
#include "lang/MessageIndex.h"

namespace {

TEST(WizardProgram, TheConsoleFrontEndsDoNotLoadTheToolkit) {
  Distribution dist;
  WriteIndexLanguageFiles(dist);
  // The command's parent is the installer: its memory map must name no
  // toolkit library.
  dist.Write("Install.conf",
             "[Install]\ntrue\n\n[UnInstall]\n! grep -e libgtk -e libgdk -e libglib /proc/$PPID/maps >&2\n\n");
  SandboxRun run = RunInstaller(dist, "-u");
  // Nothing is installed in the sandbox, and the uninstaller says so.
  EXPECT_EQ(run.out, "<C1>\n\n<C" + std::to_string(ConsoleText::NothingInstalled) + ">\n\n<C47><C44>\n")
      << dist.Read("stdout");
  EXPECT_EQ(run.status, 0) << dist.Read("stdout");
}

// A stand-in for the wizard program that shows what it was given.
const std::string kWizardStandIn =
    ShellScript("echo \"wizard: $# [$*] $DISPLAY ${DRAVIK_TEST-dropped}\"\n");

TEST(WizardProgram, DravikSetupHandsTheWizardOverToIt) {
  Distribution dist;
  WriteIndexLanguageFiles(dist);
  dist.Write("Install.conf", "[Backup]\ntouch /etc/ran\n\n[Install]\ntouch /etc/ran\n\n");
  dist.Write("dravik-wizard", kWizardStandIn, 0755);
  // The same arguments; of the environment, what the toolkit may see.
  SandboxOptions options;
  options.environment = {"DRAVIK_TEST=kept", "DISPLAY=:42"};
  SandboxRun run = RunInstaller(dist, "--english", options);
  EXPECT_EQ(run.out, "wizard: 1 [--english] :42 dropped\n") << run.err;
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.changes.empty());
}

// An unknown option or a surplus argument ends the installer with one line
// and status 2 before anything runs: no wizard, no script, no language file
// is looked at (here none is there, and a stand-in wizard would say so).
TEST(WizardProgram, UnknownOptionsEndBeforeAnythingRuns) {
  const std::pair<const char*, const char*> cases[] = {
      {"--consol", "unknown option \"--consol\""},
      {"--foo", "unknown option \"--foo\""},
      {"-c extra", "unexpected argument \"extra\""},
      {"-c -u", "only one of -c and -u can be given"},
      {"-m -u --english", "only one of -e and -m can be given"},
      {"--trial -x", "unknown option \"-x\""},
  };
  for (const auto& [arguments, problem] : cases) {
    SCOPED_TRACE(arguments);
    Distribution dist;
    for (const char* name : {"Install.conf", "english.lng", "magyar.lng"}) dist.Remove(name);
    dist.Write("dravik-wizard", kWizardStandIn, 0755);
    SandboxRun run = RunInstaller(dist, arguments);
    EXPECT_EQ(run.out, std::string("dravik-setup: ") + problem +
                           ".\nUsage: dravik-setup [-c | -u] [-e | -m] [--trial [--diff] | --transaction]\n"
                           "       dravik-setup --status | --recover | --help | --version\n"
                           "dravik-setup --help lists every option.\n");
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_TRUE(run.changes.empty());
  }
}

// -h, --help and --version answer at once: even without the wizard program,
// the script and the language files, whoever runs it, whatever DISPLAY says.
TEST(WizardProgram, HelpAndVersionAnswerWithoutTheWizard) {
  const std::regex kVersion("dravik-setup [0-9]+\\.[0-9]+\\.[0-9]+\n");
  for (const char* option : {"-h", "--help", "--version"}) {
    for (std::optional<int> user : {std::optional<int>(), std::optional<int>(65534)}) {
      SCOPED_TRACE(std::string(option) + (user ? " as an ordinary user" : " as root"));
      Distribution dist;
      for (const char* name : {"dravik-wizard", "Install.conf", "english.lng", "magyar.lng"}) {
        dist.Remove(name);
      }
      SandboxOptions options;
      options.user = user;
      options.environment = {"DISPLAY=:0"};
      SandboxRun run = RunInstaller(dist, option, options);
      EXPECT_EQ(run.status, 0) << run.out << run.err;
      EXPECT_EQ(run.err, "");
      EXPECT_TRUE(run.changes.empty());
      if (std::string(option) == "--version") {
        EXPECT_TRUE(std::regex_match(run.out, kVersion)) << run.out;
        continue;
      }
      EXPECT_EQ(run.out.rfind("Usage: dravik-setup [-c | -u] [-e | -m] [--trial [--diff] | --transaction]\n", 0), 0u)
          << run.out;
      for (const char* part :
           {"\n  -e, --english ", "\n  -m, --magyar ", "\n  -c, --console ", "\n  -u, --uninstall ",
            "\n  --trial ", "\n  --diff ", "\n  --transaction ", "\n  --no-transaction ",
            "\n  --recover ", "\n  --status ", "\n  -h, --help, --version ", "LANG=hu_HU",
            "DRAVIK_TRIAL_SPACE", "run it as root", "takes one key", "asks nothing",
            "/run/dravik-setup/stdout", "\nExit status: 0 ", "; 1 ", "; 2 ", "; 3 ", "\n4 "}) {
        EXPECT_NE(run.out.find(part), std::string::npos) << part;
      }
      std::istringstream lines(run.out);
      int count = 0;
      for (std::string line; std::getline(lines, line); ++count) EXPECT_LE(line.size(), 79u) << line;
      // One 24-line screen, with the prompt after it.
      EXPECT_LE(count, 23);
    }
  }
}

// Words that look like -h, --help or --version are no options: they are
// refused like any other, and no wizard starts.
TEST(WizardProgram, LookalikesOfTheInformationOptionsAreRefused) {
  for (const char* word : {"-H", "--HELP", "help", "-help", "--help=x", "--version2", "-v", "-V", "--helpme"}) {
    SCOPED_TRACE(word);
    Distribution dist;
    WriteIndexLanguageFiles(dist);
    dist.Write("dravik-wizard", kWizardStandIn, 0755);
    SandboxRun run = RunInstaller(dist, Quote(word));
    EXPECT_EQ(run.out.rfind("dravik-setup: ", 0), 0u) << run.out;
    // What was wrong, the usage, and where to read more.
    EXPECT_NE(run.out.find(".\nUsage: dravik-setup "), std::string::npos) << run.out;
    EXPECT_TRUE(run.out.ends_with("\ndravik-setup --help lists every option.\n")) << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 4) << run.out;
    EXPECT_EQ(run.status, 2);
  }
}

// Without a display, or with one that refuses the connection, the wizard
// says so in one line and names the console installation; not on a
// terminal, it stops there with status 2 (never the toolkit's status 1,
// which would say that a command failed) and runs nothing.
TEST(WizardProgram, WithoutADisplayOneLineNamesTheConsole) {
  // The line is a text of the language file: <C72> in English, <HC72> in
  // Hungarian.
  const std::string kLine = "<C" + std::to_string(ConsoleText::NoDisplay) + ">\n";
  const std::string kHungarianLine = "<HC" + std::to_string(ConsoleText::NoDisplay) + ">\n";
  struct Case {
    const char* name;
    const char* command;  // run in the distribution's directory
    bool refused = false;
  };
  const Case cases[] = {
      {"DISPLAY unset", "unset DISPLAY; exec ./dravik-setup"},
      {"DISPLAY empty", "DISPLAY= exec ./dravik-setup"},
      {"no server on the display", "DISPLAY=:4095 exec ./dravik-setup"},
      {"a language option", "unset DISPLAY; exec ./dravik-setup -m"},
      {"as an ordinary user", "unset DISPLAY; exec setpriv --reuid=65534 --regid=65534 "
                              "--clear-groups ./dravik-setup"},
      // An X server that wants its cookie, and a client without it: as for
      // root through sudo from a desktop session.
      {"a display that refuses the connection",
       // xvfb-run's own status also tells of its clean-up (which can fail
       // on a busy machine): the installer's status is taken from inside.
       "xvfb-run -a sh -c 'XAUTHORITY=/nonexistent ./dravik-setup; echo $? > inner-status'; "
       "exit $(cat inner-status)",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Distribution dist;
    WriteIndexLanguageFiles(dist);
    dist.Write("Install.conf", "[Backup]\ntouch /etc/ran\n\n[Install]\ntouch /etc/ran\n\n");
    SandboxOptions options;
    options.workingDir = dist.Dir();
    SandboxRun run = RunInSandbox(c.command, options);
    EXPECT_EQ(run.out, std::string(c.name) == "a language option" ? kHungarianLine : kLine) << run.err;
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.err.find("cannot open display"), std::string::npos) << run.err;
    // Xlib's own word on the refusal shows that the server was there.
    if (c.refused) {
      EXPECT_NE(run.err.find("Authorization required"), std::string::npos) << run.err;
    }
    // Nothing of the installer's: the X server that xvfb-run starts may
    // leave a keymap it compiled in /var/lib/xkb when it is ended early.
    std::vector<std::string> changes;
    for (const std::string& change : run.changes) {
      if (change.find(" /var/lib/xkb/") == std::string::npos) changes.push_back(change);
    }
    EXPECT_TRUE(changes.empty()) << changes.front();
  }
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
      // A directory in its place is refused before anything starts.
      {"a directory",
       [](const Distribution& d) {
         d.Remove("dravik-wizard");
         ::mkdir(d.Path("dravik-wizard").c_str(), 0755);
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Distribution dist;
    WriteIndexLanguageFiles(dist);
    dist.Write("Install.conf", "[Backup]\ntouch /etc/ran\n\n[Install]\ntouch /etc/ran\n\n");
    c.spoil(dist);
    SandboxRun run = RunInstaller(dist, "");
    EXPECT_EQ(run.out, c.reason != nullptr
                           ? "Error: cannot start " + dist.Path("dravik-wizard") + ": " + c.reason + "\n"
                           : "Error: " + dist.Path("dravik-wizard") +
                                 " is not a regular file; replace it with the file itself.\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.changes.empty());
  }
}

}  // namespace
