// Bad companion files, run through the real dravik-setup inside the sandbox:
// a script, language file or capture file that is empty, unreadable, a
// directory, binary garbage, in a foreign encoding or hundreds of megabytes
// long. Each row states the complete output, the exit status and exactly what
// the commands changed, so a row also shows that nothing ran that should not
// have run. (Missing files are covered with the start-up tests.)
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Harness.h"
#include "lang/AppendedTexts.h"
#include "lang/MessageIndex.h"

extern char** environ;

namespace {

// Every section leaves a trace in /etc, so the change report tells which ran.
const std::string kScript =
    "[Backup]\ntouch /etc/ran-backup\n\n"
    "[Install]\ntouch /etc/ran-install\n\n"
    "[CleanUp]\ntouch /etc/ran-clean-up\n\n"
    "[Restore]\ntouch /etc/ran-restore\n\n"
    "[UnInstall]\ntouch /etc/ran-uninstall\n\n";

// What every front end writes for a script without an install command.
const std::string kNoInstallCommands = "<C" + std::to_string(ConsoleText::ScriptNoInstallCommands) + ">\n";

// What the uninstaller writes with the index language files: nothing is
// installed in the sandbox, and it says so before its list.
const std::string kUninstallOutput =
    "<C1>\n\n<C" + std::to_string(ConsoleText::NothingInstalled) + ">\n\n<C47><C44>\n";

// The same line from a language file that stops before the appended texts.
std::string NothingInstalledInEnglish() {
  for (const AppendedText& text : AppendedConsoleTexts()) {
    if (text.index == ConsoleText::NothingInstalled) return std::string(text.english) + "\n";
  }
  return "(no such text)\n";
}

// The same bytes on every run: NUL, CR, LF, bytes over 127, but no "[", so
// that no section or block header can turn up by chance.
std::string Garbage(std::size_t size) {
  std::string bytes;
  std::uint32_t state = 2463534242u;
  while (bytes.size() < size) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    char byte = static_cast<char>(state & 0xff);
    if (byte != '[') bytes.push_back(byte);
  }
  return bytes;
}

// A language file laid out like the index files, with some texts replaced.
std::string LanguageFile(const std::map<int, std::string>& console) {
  std::string content = "[LToC]\n";
  for (int index = 1; index <= 59; ++index) {
    auto it = console.find(index);
    content += (it != console.end() ? it->second : "<C" + std::to_string(index) + ">") + "\n";
  }
  content += "[LToG]\n";
  for (int index = 1; index <= 37; ++index) content += "<G" + std::to_string(index) + ">\n";
  return content + "\n";
}

void MakeDirectory(const Distribution& dist, const std::string& name) {
  dist.Remove(name);
  ASSERT_EQ(::mkdir(dist.Path(name).c_str(), 0755), 0) << name;
}

constexpr int kNobody = 65534;

struct BadInputCase {
  std::string name;
  std::function<void(const Distribution&)> spoil;  // makes the bad file
  std::string arguments = "-u";
  std::string keys;                    // standard input of the console dialogue
  std::optional<int> user;             // root reads files of mode 000 all the same
  std::vector<std::string> environment;
  std::string expectedOut;             // "DIR" stands for the distribution's directory
  int expectedStatus = 0;
  std::vector<std::string> expectedChanges;  // nothing else may change
};

void RunCase(const BadInputCase& c, SandboxOptions options = {}) {
  SCOPED_TRACE(c.name);
  Distribution dist;
  WriteIndexLanguageFiles(dist);
  dist.Write("Install.conf", kScript);
  c.spoil(dist);
  options.user = c.user;
  options.environment = c.environment;
  options.input = c.keys;
  options.workingDir = dist.Dir();
  SandboxRun run = RunInSandbox("./dravik-setup " + c.arguments, options);
  std::string expected = c.expectedOut;
  if (std::size_t at = expected.find("DIR"); at != std::string::npos) {
    expected.replace(at, 3, dist.Dir());
  }
  EXPECT_EQ(run.out, expected) << run.err;
  EXPECT_EQ(run.status, c.expectedStatus) << run.err;
  std::vector<std::string> changes = run.changes, expectedChanges = c.expectedChanges;
  std::sort(changes.begin(), changes.end());
  std::sort(expectedChanges.begin(), expectedChanges.end());
  EXPECT_EQ(changes, expectedChanges);
}

TEST(BadInput, InstallScript) {
  const std::string notFound = "Error: Install.conf file not found!\n";
  const BadInputCase cases[] = {
      {"empty: a script that installs nothing is a damaged one",
       [](const Distribution& d) { d.Write("Install.conf", ""); }, "-u", "", {}, {},
       kNoInstallCommands, 2, {}},
      {"mode 000, not the super-user",
       [](const Distribution& d) { d.Write("Install.conf", kScript, 0); }, "-u", "", kNobody, {},
       notFound, 2, {}},
      {"mode 000, the super-user reads it anyway",
       [](const Distribution& d) { d.Write("Install.conf", kScript, 0); }, "-u", "", {}, {},
       kUninstallOutput, 0, {"added /etc/ran-uninstall"}},
      {"a directory", [](const Distribution& d) { MakeDirectory(d, "Install.conf"); }, "-u", "", {},
       {}, "Error: DIR/Install.conf is not a regular file; replace it with the file itself.\n", 2,
       {}},
      {"a directory, not the super-user, console dialogue",
       [](const Distribution& d) { MakeDirectory(d, "Install.conf"); }, "-c", "y", kNobody, {},
       "<C1>\n\n" + notFound, 2, {}},
      {"64 KiB of binary garbage: no section",
       [](const Distribution& d) { d.Write("Install.conf", Garbage(65536)); }, "-u", "", {}, {},
       kNoInstallCommands, 2, {}},
      {"64 KiB of binary garbage, console dialogue",
       [](const Distribution& d) { d.Write("Install.conf", Garbage(65536)); }, "-c", "yyy", {}, {},
       "<C1>\n\n" + kNoInstallCommands, 2, {}},
      {"binary garbage inside a section",
       [](const Distribution& d) {
         d.Write("Install.conf", "[Install]\ntrue\n\n[UnInstall]\ntouch /etc/ran-uninstall\n" +
                                     std::string("\x01\x7f\xff\0\xfe\x1b[2J", 10) + "\n\n");
       },
       "-u", "", {}, {},
       "<C" + std::to_string(ConsoleText::ScriptNulByte) + " 6>\n", 2, {}},
      // CR alone ends lines, and bytes that are no UTF-8 reach the shell as
      // they stand.
      {"CR line ends and bytes that are no UTF-8",
       [](const Distribution& d) {
         d.Write("Install.conf", "[UnInstall]\rtouch '/etc/ran-\xff\xc3('\r\r[Install]\rtrue\r");
       },
       "-u", "", {}, {}, kUninstallOutput, 0, {"added /etc/ran-\xff\xc3("}},
  };
  for (const BadInputCase& c : cases) RunCase(c);
}

TEST(BadInput, LanguageFiles) {
  const std::string notFound = "Error: DIR/english.lng file not found!\n";
  // Without its blocks a language file gives empty texts: only the line ends
  // of the uninstaller remain.
  const std::string emptyTexts = "\n\n" + NothingInstalledInEnglish() + "\n\n";
  const BadInputCase cases[] = {
      {"empty", [](const Distribution& d) { d.Write("english.lng", ""); }, "-u", "", {}, {},
       emptyTexts, 0, {"added /etc/ran-uninstall"}},
      {"mode 000, not the super-user",
       [](const Distribution& d) { d.Write("english.lng", LanguageFile({}), 0); }, "-u", "",
       kNobody, {}, notFound, 2, {}},
      {"Hungarian, mode 000, not the super-user",
       [](const Distribution& d) { d.Write("magyar.lng", LanguageFile({}), 0); }, "-u", "",
       kNobody, {"LANG=hu_HU"}, "Error: DIR/magyar.lng file not found!\n", 2, {}},
      {"a directory", [](const Distribution& d) { MakeDirectory(d, "english.lng"); }, "-u", "", {},
       {}, "Error: DIR/english.lng is not a regular file; replace it with the file itself.\n", 2, {}},
      {"a directory, not the super-user",
       [](const Distribution& d) { MakeDirectory(d, "english.lng"); }, "-u", "", kNobody, {},
       notFound, 2, {}},
      {"64 KiB of binary garbage",
       [](const Distribution& d) { d.Write("english.lng", Garbage(65536)); }, "-u", "", {}, {},
       emptyTexts, 0, {"added /etc/ran-uninstall"}},
      // The console writes the bytes of a text as they stand: a broken
      // sequence, a lone continuation byte, an overlong encoding, a NUL.
      {"texts that are no UTF-8",
       [](const Distribution& d) {
         d.Write("english.lng", LanguageFile({{1, "\xff\xfe title \xc3("},
                                              {47, "\xe2\x82 lone \x80 nul " + std::string(1, '\0') + " "},
                                              {44, "\xc0\xaf done"}}));
       },
       "-u", "", {}, {},
       "\xff\xfe title \xc3(\n\n" + NothingInstalledInEnglish() + "\n\xe2\x82 lone \x80 nul " + std::string(1, '\0') + " \xc0\xaf done\n",
       0, {"added /etc/ran-uninstall"}},
      // A Hungarian file written in ISO-8859-2 ("ő" is 0xf5, "ű" is 0xfb).
      {"Hungarian in ISO-8859-2",
       [](const Distribution& d) {
         d.Write("magyar.lng", LanguageFile({{1, "Telep\xedt\xf5"}, {47, "Elt\xe1vol\xedt\xe1s... "},
                                             {44, "k\xe9sz, \xfcr\xfcl\xe9s n\xe9lk\xfcl \xfb"}}));
       },
       "-u", "", {}, {"LANG=hu_HU"},
       "Telep\xedt\xf5\n\n" + NothingInstalledInEnglish() + "\nElt\xe1vol\xedt\xe1s... k\xe9sz, \xfcr\xfcl\xe9s n\xe9lk\xfcl \xfb\n", 0,
       {"added /etc/ran-uninstall"}},
  };
  for (const BadInputCase& c : cases) RunCase(c);
}

TEST(BadInput, CaptureFileIsADirectory) {
  // As root, a directory where the distribution's capture file would be is
  // no part of the distribution: the run works in a copy that has none, and
  // the probes still read their answers.
  Distribution dist;
  WriteIndexLanguageFiles(dist);
  dist.Write("Install.conf", kScript);
  MakeDirectory(dist, "stdout");
  SandboxOptions options;
  options.input = "yyy";
  SandboxRun run = RunInstaller(dist, "-c", options);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find(std::string(kPrerequisiteConsoleLabels[1]) + "<C4>"), std::string::npos)
      << run.out;
}

// The product's process is listed after 300 MB of other processes whose
// command lines mention dravik (a stand-in for ps prints them). The search
// must still find it, so the installer stops and overwrites nothing, and
// its memory must not grow with the capture file.
TEST(BadInput, HugeCaptureFileIsSearchedWholeInBoundedMemory) {
  const std::string line = "/opt/dravik-tools/bin/logwatch --follow /var/log/dravik/session.log";
  const long lines = 300'000'000 / static_cast<long>(line.size() + 1) + 1;
  SandboxOptions options;
  options.seeds["/usr/bin/ps"] = ShellScript("yes '" + line + "' | head -n " +
                                             std::to_string(lines) +
                                             "\necho '/usr/bin/dravik --dial provider'\n");
  Distribution dist;
  WriteIndexLanguageFiles(dist);
  dist.Write("Install.conf", kScript);
  options.workingDir = dist.Dir();
  options.input = "yyy";
  SandboxRun run = RunInSandbox(
      "/usr/bin/time -f %M -o max-rss ./dravik-setup -c; s=$?; "
      "stat -c %s /run/dravik-setup/stdout > capture-size; exit $s",
      options);
  EXPECT_EQ(run.out, "<C1>\n\n<C36>\n") << run.err;
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_TRUE(run.changes.empty());
  // Root's memory keeps only the capture file's first 16 MiB.
  EXPECT_EQ(std::stol(dist.Read("capture-size")), 16L << 20);
  // Peak resident memory of the installer and of the largest command it
  // waited for, in KiB: the last line of time's report (a note on the exit
  // status comes first).
  std::string report = dist.Read("max-rss");
  report.erase(report.find_last_not_of('\n') + 1);
  long maxRss = std::stol(report.substr(report.rfind('\n') + 1));
  EXPECT_LT(maxRss, 50 * 1024) << maxRss << " KiB";
}

// An X server of the test's own (Xvfb picks a free display itself).
class XServer {
 public:
  XServer() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The server compiles its keymaps into /var/lib/xkb: here that is a
    // private tmpfs, so that the machine's own directory stays as it is.
    std::vector<std::string> args = {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                                      kXkbPrivateXvfb, "sh", "-displayfd", "3", "-screen", "0",
                                      "1024x768x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "unshare", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // Xvfb writes the display's number and a line feed once it is ready.
    std::string number;
    char c = 0;
    while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~XServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

struct WizardCase {
  std::string name;
  std::function<void(const Distribution&)> spoil;
  std::string title;  // the window title that the wizard shows
  SandboxOptions system = {};  // the system the wizard starts on
};

// Whether a change line names one of the toolkit's font caches: at its first
// start on a machine whose caches are missing or out of date (a freshly
// provisioned one, typically) fontconfig writes
// /var/cache/fontconfig/<hash>-<arch>.cache-<version> for every font
// directory. Neither the installer nor its commands write there.
bool IsFontCacheChange(const std::string& change) {
  static const std::regex kFontCache(R"((added|changed) /var/cache/fontconfig/[^/]+\.cache-[0-9]+)");
  return std::regex_match(change, kFontCache);
}

// What a wizard's run changed, apart from the font caches.
std::vector<std::string> ChangesBesideFontCaches(const SandboxRun& run) {
  std::vector<std::string> changes;
  for (const std::string& change : run.changes) {
    if (!IsFontCacheChange(change)) changes.push_back(change);
  }
  return changes;
}

TEST(BadInput, OnlyTheToolkitsFontCachesAreLeftOutOfTheWizardsChanges) {
  const std::pair<const char*, bool> lines[] = {
      {"changed /var/cache/fontconfig/3830d5c3ddfd5cd38a049b759396e72e-le64.cache-8", true},
      {"added /var/cache/fontconfig/d589a48862398ed80a3d6066f4f56f4c-le64.cache-9", true},
      {"removed /var/cache/fontconfig/3830d5c3ddfd5cd38a049b759396e72e-le64.cache-8", false},
      {"changed /var/cache/fontconfig/CACHEDIR.TAG", false},
      {"added /var/cache/fontconfig/sub/x.cache-8", false},
      {"added /var/cache/fontconfig.cache-8", false},
      {"added /var/cache/fontconfig/", false},
      {"changed /etc/fonts/fonts.conf", false},
      {"added /etc/ran-install", false},
  };
  for (const auto& [line, fontCache] : lines) EXPECT_EQ(IsFontCacheChange(line), fontCache) << line;
}

SandboxOptions AsUser(int user) {
  SandboxOptions options;
  options.user = user;
  return options;
}

// Stale copies of the machine's font caches, as a freshly provisioned
// machine may have them: the toolkit rebuilds every one at its first start.
SandboxOptions StaleFontCaches() {
  SandboxOptions options;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/var/cache/fontconfig", error)) {
    const std::string path = entry.path().string();
    if (path.find(".cache-") != std::string::npos) options.seeds[path] = "stale";
  }
  return options;
}

// The wizard through the real dravik-setup on an X server of the test's own:
// the tool that bench/run measures the start-up with starts it, waits until
// its window is drawn and, half a second later (when the wizard has built
// its other pages and read the licence), closes it as a window manager
// would. A bad file must neither keep the window from coming up nor end the
// wizard badly.
TEST(BadInput, WizardCompanionFiles) {
  XServer server;
  ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
  std::string licenceLine(79, 'l');
  licenceLine += "\n";
  const WizardCase cases[] = {
      {"COPYING of 6 MB",
       [&](const Distribution& d) {
         std::string licence;
         while (licence.size() < 6'000'000) licence += licenceLine;
         d.Write("COPYING", licence);
       },
       "<G1>"},
      {"COPYING of binary garbage", [](const Distribution& d) { d.Write("COPYING", Garbage(200'000)); },
       "<G1>"},
      // Root refuses a companion file that is no regular file before the
      // window opens (tests/Safety_test.cpp); an ordinary user's wizard opens.
      {"COPYING a directory, an ordinary user",
       [](const Distribution& d) { MakeDirectory(d, "COPYING"); }, "<G1>", AsUser(kNobody)},
      {"logo.xpm cut short",
       [](const Distribution& d) {
         std::string logo = d.Read("logo.xpm");
         d.Write("logo.xpm", logo.substr(0, logo.size() / 3));
       },
       "<G1>"},
      {"logo.xpm of binary garbage", [](const Distribution& d) { d.Write("logo.xpm", Garbage(80'000)); },
       "<G1>"},
      {"logo.xpm a directory, an ordinary user",
       [](const Distribution& d) { MakeDirectory(d, "logo.xpm"); }, "<G1>", AsUser(kNobody)},
      // The toolkit takes UTF-8 only: bytes that are none show as U+FFFD.
      {"title that is no UTF-8",
       [](const Distribution& d) {
         std::string english = d.Read("english.lng");
         english.replace(english.find("<G1>"), 4, "Be\xe1ll\xedt\xe1s \xc3(");
         d.Write("english.lng", english);
       },
       "Be\xef\xbf\xbdll\xef\xbf\xbdt\xef\xbf\xbds \xef\xbf\xbd("},
      {"stale font caches", [](const Distribution&) {}, "<G1>", StaleFontCaches()},
      // The distribution belongs to root: the user cannot write the capture
      // file, so the product-running test cannot work. The window must stay
      // and show why it offers no Next.
      {"an ordinary user in a directory it cannot write", [](const Distribution&) {}, "<G1>",
       AsUser(kNobody)},
  };
  for (const WizardCase& c : cases) {
    SCOPED_TRACE(c.name);
    Distribution dist;
    WriteIndexLanguageFiles(dist);
    dist.Write("Install.conf", kScript);
    c.spoil(dist);
    SandboxOptions options = c.system;
    options.workingDir = dist.Dir();
    // The toolkit's own leaks are the wizard tests' business (they know
    // which to expect); a sanitizer build checks everything else here.
    options.environment = {"DISPLAY=" + server.Display(), "NO_AT_BRIDGE=1",
                           "ASAN_OPTIONS=detect_leaks=0"};
    SandboxRun run = RunInSandbox(
        std::string(DRAVIK_FIRST_FRAME_TOOL) + " --linger 500 '" + c.title + "' ./dravik-setup",
        options);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // "<ms to the first frame> <peak RSS KiB> <the wizard's exit status>"
    std::istringstream fields(run.out);
    double firstFrame = 0;
    long rss = 0;
    int wizardStatus = -1;
    fields >> firstFrame >> rss >> wizardStatus;
    EXPECT_EQ(wizardStatus, 0) << run.out << run.err;
    EXPECT_EQ(ChangesBesideFontCaches(run), std::vector<std::string>{});
  }
}

// A module of the caller's own, named by GTK_MODULES or by gtk-modules= in
// the settings.ini below XDG_CONFIG_HOME: the wizard run as an ordinary
// user loads it (which shows the fixture works), the wizard run as root
// starts the toolkit without the caller's GTK_*, XDG_* and HOME, and the
// module never loads.
TEST(BadInput, ToolkitModulesOfTheCallerNeverLoadAsRoot) {
  XServer server;
  ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
  Distribution dist;
  WriteIndexLanguageFiles(dist);
  dist.Write("Install.conf", kScript);
  // The module leaves a file named after the user it ran as.
  const std::string module =
      "mkdir -p /run/eve/config/gtk-3.0 && chmod -R 777 /run/eve && "
      "printf '%s\\n' '#include <stdio.h>' '#include <unistd.h>' "
      "'__attribute__((constructor)) static void ran(void) {' "
      "'  char name[64]; snprintf(name, sizeof name, \"/run/eve/ran-%u\", (unsigned)getuid());' "
      "'  FILE* f = fopen(name, \"w\"); if (f) fclose(f); }' > /run/eve/eve.c && "
      "cc -shared -fPIC -o /run/eve/eve.so /run/eve/eve.c && "
      "printf '[Settings]\\ngtk-modules=/run/eve/settings.so\\n' > "
      "/run/eve/config/gtk-3.0/settings.ini && cp /run/eve/eve.so /run/eve/settings.so && ";
  for (const char* way : {"GTK_MODULES=/run/eve/eve.so", "XDG_CONFIG_HOME=/run/eve/config"}) {
    SCOPED_TRACE(way);
    SandboxOptions options;
    options.workingDir = dist.Dir();
    options.environment = {"DISPLAY=" + server.Display(), "NO_AT_BRIDGE=1",
                           "ASAN_OPTIONS=detect_leaks=0", way, "HOME=/run/eve"};
    const std::string wizard =
        std::string(DRAVIK_FIRST_FRAME_TOOL) + " --linger 300 '<G1>' ./dravik-setup > /dev/null";
    SandboxRun run = RunInSandbox(
        module + "setpriv --reuid 65534 --regid 65534 --clear-groups " + wizard + "; " + wizard +
            "; echo status=$?; ls /run/eve | grep ran-",
        options);
    EXPECT_EQ(run.out, "status=0\nran-65534\n") << run.err;
  }
}

}  // namespace
