// Bad companion files, run through the real dravik-setup inside the sandbox:
// a script, language file or capture file that is empty, unreadable, a
// directory, binary garbage, in a foreign encoding or hundreds of megabytes
// long. Each row states the complete output, the exit status and exactly what
// the commands changed, so a row also shows that nothing ran that should not
// have run. (Missing files are covered with the start-up tests.)
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Harness.h"

namespace {

// Every section leaves a trace in /etc, so the change report tells which ran.
const std::string kScript =
    "[Backup]\ntouch /etc/ran-backup\n\n"
    "[Install]\ntouch /etc/ran-install\n\n"
    "[CleanUp]\ntouch /etc/ran-clean-up\n\n"
    "[Restore]\ntouch /etc/ran-restore\n\n"
    "[UnInstall]\ntouch /etc/ran-uninstall\n\n";

// What the uninstaller writes with the index language files.
const std::string kUninstallOutput = "<C1>\n\n<C47><C44>\n";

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
      {"empty: a script with nothing to do",
       [](const Distribution& d) { d.Write("Install.conf", ""); }, "-u", "", {}, {},
       kUninstallOutput, 0, {}},
      {"mode 000, not the super-user",
       [](const Distribution& d) { d.Write("Install.conf", kScript, 0); }, "-u", "", kNobody, {},
       notFound, 2, {}},
      {"mode 000, the super-user reads it anyway",
       [](const Distribution& d) { d.Write("Install.conf", kScript, 0); }, "-u", "", {}, {},
       kUninstallOutput, 0, {"added /etc/ran-uninstall"}},
      {"a directory", [](const Distribution& d) { MakeDirectory(d, "Install.conf"); }, "-u", "", {},
       {}, notFound, 2, {}},
      {"a directory, console dialogue",
       [](const Distribution& d) { MakeDirectory(d, "Install.conf"); }, "-c", "y", {}, {},
       "<C1>\n\n" + notFound, 2, {}},
      {"64 KiB of binary garbage: no section",
       [](const Distribution& d) { d.Write("Install.conf", Garbage(65536)); }, "-u", "", {}, {},
       kUninstallOutput, 0, {}},
      {"binary garbage inside a section",
       [](const Distribution& d) {
         d.Write("Install.conf", "[UnInstall]\ntouch /etc/ran-uninstall\n" +
                                     std::string("\x01\x7f\xff\0\xfe\x1b[2J", 10) + "\n\n");
       },
       "-u", "", {}, {},
       "Error: Install.conf line 3: a command line contains a NUL byte; nothing was run.\n", 2, {}},
      // CR alone ends lines, and bytes that are no UTF-8 reach the shell as
      // they stand.
      {"CR line ends and bytes that are no UTF-8",
       [](const Distribution& d) {
         d.Write("Install.conf", "[UnInstall]\rtouch '/etc/ran-\xff\xc3('\r\r[Install]\r");
       },
       "-u", "", {}, {}, kUninstallOutput, 0, {"added /etc/ran-\xff\xc3("}},
  };
  for (const BadInputCase& c : cases) RunCase(c);
}

TEST(BadInput, LanguageFiles) {
  const std::string notFound = "Error: DIR/english.lng file not found!\n";
  // Without its blocks a language file gives empty texts: only the line ends
  // of the uninstaller remain.
  const std::string emptyTexts = "\n\n\n";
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
       {}, notFound, 2, {}},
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
       "\xff\xfe title \xc3(\n\n\xe2\x82 lone \x80 nul " + std::string(1, '\0') + " \xc0\xaf done\n",
       0, {"added /etc/ran-uninstall"}},
      // A Hungarian file written in ISO-8859-2 ("ő" is 0xf5, "ű" is 0xfb).
      {"Hungarian in ISO-8859-2",
       [](const Distribution& d) {
         d.Write("magyar.lng", LanguageFile({{1, "Telep\xedt\xf5"}, {47, "Elt\xe1vol\xedt\xe1s... "},
                                             {44, "k\xe9sz, \xfcr\xfcl\xe9s n\xe9lk\xfcl \xfb"}}));
       },
       "-u", "", {}, {"LANG=hu_HU"},
       "Telep\xedt\xf5\n\nElt\xe1vol\xedt\xe1s... k\xe9sz, \xfcr\xfcl\xe9s n\xe9lk\xfcl \xfb\n", 0,
       {"added /etc/ran-uninstall"}},
  };
  for (const BadInputCase& c : cases) RunCase(c);
}

TEST(BadInput, CaptureFileIsADirectory) {
  // The first probe cannot write its output and the capture file cannot be
  // read: the installer stops before any list runs.
  RunCase({"capture file a directory", [](const Distribution& d) { MakeDirectory(d, "stdout"); },
           "-c", "yyy", {}, {}, "<C1>\n\n<C2>\n", 2, {}});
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
      "stat -c %s stdout > capture-size; exit $s",
      options);
  EXPECT_EQ(run.out, "<C1>\n\n<C36>\n") << run.err;
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_TRUE(run.changes.empty());
  EXPECT_GE(std::stol(dist.Read("capture-size")), 300'000'000L);
  // Peak resident memory of the installer and of the largest command it
  // waited for, in KiB: the last line of time's report (a note on the exit
  // status comes first).
  std::string report = dist.Read("max-rss");
  report.erase(report.find_last_not_of('\n') + 1);
  long maxRss = std::stol(report.substr(report.rfind('\n') + 1));
  EXPECT_LT(maxRss, 50 * 1024) << maxRss << " KiB";
}

}  // namespace
