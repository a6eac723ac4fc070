// The script check agrees with the installer's reader on what the installer
// refuses: for any script, the reader's refusal line carries an error of the
// check, and an accepted script gets no error of that kind. Scripts are made
// at random (fixed seeds) from the pieces that matter to the reader.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "check/CheckTestDir.h"
#include "check/ScriptCheck.h"
#include "script/InstallScript.h"
#include "text/LineReader.h"
#include "text/TestFiles.h"

namespace {

// A script of random lines: headers (alone, with words around them, in the
// wrong case), commands, comments, empty and blank lines, lines of 250 to
// 300 bytes, NUL bytes, runs of commands long enough to overfill a section,
// and all three line ends.
std::string RandomScript(std::mt19937& random) {
  static const char* kPieces[] = {
      "[Backup]", "[Install]", "[CleanUp]", "[Restore]", "[UnInstall]", "x [Install] y",
      "[install]", "# comment", "#[Install]", "", "   ", "true", "echo hi", "[Uninstall]",
  };
  static const char* kLineEnds[] = {"\n", "\r\n", "\r"};
  auto pick = [&random](std::size_t count) {
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
  };
  // Half of them start with a section that installs something.
  std::string script = pick(2) ? "[Install]\ntrue\n\n" : "";
  std::size_t lines = pick(60);
  for (std::size_t i = 0; i < lines; ++i) {
    std::size_t kind = pick(20);
    std::string line;
    if (kind < 14) {
      line = kPieces[kind];
    } else if (kind == 14) {
      line = "echo " + std::string(245 + pick(56), 'x');
    } else if (kind == 15) {
      line = std::string("echo a\0b", 8);
    } else {
      std::size_t run = 20 + pick(20);
      for (std::size_t j = 0; j + 1 < run; ++j) script += "true " + std::to_string(j) + "\n";
      line = "true";
    }
    script += line + kLineEnds[pick(10) < 8 ? 0 : 1 + pick(2)];
  }
  if (pick(4) == 0 && !script.empty()) script.pop_back();  // no line end at the end
  return script;
}

TEST(ScriptCheckTest, ErrsOnEveryLineTheInstallerRefusesAndOnNoOther) {
  CheckTestDir dir;
  std::size_t refusedScripts = 0;
  for (unsigned seed = 1; seed <= 1500; ++seed) {
    std::mt19937 random(seed);
    std::string script = RandomScript(random);
    dir.Write("Install.conf", script);
    InstallScript lists;
    ScriptReadOutcome outcome = ReadInstallScript(dir.Path() + "/Install.conf", lists);
    Findings findings;
    CheckInstallScript(dir.Path(), findings, false);
    std::set<std::size_t> refusalLines;
    for (const Finding& finding : findings.List()) {
      bool refusal = SaysTheInstallerRefuses(finding);
      if (refusal) {
        EXPECT_EQ(finding.severity, Severity::Error) << "seed " << seed;
        refusalLines.insert(finding.line);
      }
    }
    if (outcome.result == ScriptReadResult::Refused) {
      ++refusedScripts;
      EXPECT_TRUE(refusalLines.count(outcome.line))
          << "seed " << seed << ": refused at line " << outcome.line << " (" << outcome.problem << ")";
      // The check names no refusal before the installer's first one.
      ASSERT_FALSE(refusalLines.empty());
      EXPECT_EQ(*refusalLines.begin(), outcome.line) << "seed " << seed;
    } else {
      EXPECT_TRUE(refusalLines.empty()) << "seed " << seed << ": accepted, yet the check says it "
                                        << "is refused at line " << *refusalLines.begin();
    }
  }
  // The generator makes both kinds.
  EXPECT_GT(refusedScripts, 100u);
  EXPECT_LT(refusedScripts, 1400u);
}

// However many other errors come before it, the line the installer refuses
// is named: here hundreds of headers that run as commands, then a NUL byte.
TEST(ScriptCheckTest, NamesTheRefusedLineAfterMoreErrorsThanAreShown) {
  CheckTestDir dir;
  std::string script;
  for (std::size_t i = 0; i <= Findings::kMaxPerFile; ++i) script += "[Install]\n[Install]x\n\n";
  script += "[Install]\n" + std::string("echo a\0b", 8) + "\n";
  dir.Write("Install.conf", script);
  InstallScript lists;
  ScriptReadOutcome outcome = ReadInstallScript(dir.Path() + "/Install.conf", lists);
  ASSERT_EQ(outcome.result, ScriptReadResult::Refused);
  Findings findings;
  CheckInstallScript(dir.Path(), findings, false);
  std::vector<std::size_t> refusals;
  for (const Finding& finding : findings.List()) {
    if (SaysTheInstallerRefuses(finding)) refusals.push_back(finding.line);
  }
  EXPECT_EQ(refusals, std::vector<std::size_t>{outcome.line});
}

// A line refused for its length is told in its place among the other
// refusals: more refused lines after it than are shown must not hide it.
TEST(ScriptCheckTest, NamesALongLineBeforeMoreRefusalsThanAreShown) {
  CheckTestDir dir;
  std::string script = "[Install]\n" + std::string(300, 'x') + "\n";
  for (std::size_t i = 0; i <= Findings::kMaxPerFile; ++i) script += std::string("echo a\0b", 8) + "\n";
  dir.Write("Install.conf", script);
  InstallScript lists;
  ScriptReadOutcome outcome = ReadInstallScript(dir.Path() + "/Install.conf", lists);
  ASSERT_EQ(outcome.result, ScriptReadResult::Refused);
  ASSERT_EQ(outcome.line, 2u);
  Findings findings;
  CheckInstallScript(dir.Path(), findings, false);
  std::vector<std::size_t> refusals;
  for (const Finding& finding : findings.List()) {
    if (SaysTheInstallerRefuses(finding)) refusals.push_back(finding.line);
  }
  ASSERT_FALSE(refusals.empty());
  EXPECT_EQ(refusals.front(), 2u);
}

// Where the installer's rules and the check's words meet: the exact
// findings for small scripts.
struct ScriptCase {
  const char* name;
  std::string script;
  std::vector<std::string> findings;  // "line: error|warning: words"
};

void PrintTo(const ScriptCase& c, std::ostream* out) { *out << c.name; }

class ScriptCheckCaseTest : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptCheckCaseTest, FindsExactlyThis) {
  CheckTestDir dir;
  dir.Write("Install.conf", GetParam().script);
  dir.Write("present", "");
  Findings findings;
  CheckInstallScript(dir.Path(), findings, false);
  std::vector<std::string> found;
  for (const Finding& finding : findings.List()) {
    found.push_back(std::to_string(finding.line) + ": " +
                    (finding.severity == Severity::Error ? "error: " : "warning: ") + finding.message);
  }
  EXPECT_EQ(found, GetParam().findings);
}

const std::string kTail = "\n[UnInstall]\nrm -f /usr/bin/x\n";

INSTANTIATE_TEST_SUITE_P(
    Scripts, ScriptCheckCaseTest,
    ::testing::Values(
        ScriptCase{"Clean", "[Install]\ncp present /usr/bin/x\n" + kTail, {}},
        ScriptCase{"ThirtyTwoCommandsAndTheEmptyLineAreOneTooMany",
                   [] {
                     std::string s = "[Install]\n";
                     for (int i = 0; i < 32; ++i) s += "true\n";
                     return s + kTail;
                   }(),
                   {"34: error: the [Install] section has more commands than its 32 entries hold; "
                    "the installer refuses the script"}},
        ScriptCase{"ThirtyTwoCommandsRunningToTheEndFit",
                   [] {
                     std::string s = "[UnInstall]\nrm -f /usr/bin/x\n\n[Install]\ncp present /usr/bin/x\n";
                     for (int i = 0; i < 31; ++i) s += "true\n";
                     return s;
                   }(),
                   {}},
        ScriptCase{"NoInstallSection", "[UnInstall]\nrm -f /usr/bin/x\n",
                   {"0: error: the [Install] section holds no command; the installer refuses the "
                    "script"}},
        ScriptCase{"EmptyInstallSection", "[Install]\n" + kTail,
                   {"0: error: the [Install] section holds no command; the installer refuses the "
                    "script"}},
        ScriptCase{"NoUnInstallSection", "[Install]\ncp present /usr/bin/x\n",
                   {"0: warning: no [UnInstall] section: dravik-setup -u removes nothing"}},
        ScriptCase{"CommentsInsideABodyDoNotEndIt",
                   "[Install]\n# one\ncp present /usr/bin/x\n#\ntrue\n" + kTail, {}},
        ScriptCase{"HeaderWithWordsAroundItStillStartsASection",
                   "  [Install]  install it\ncp present /usr/bin/x\n" + kTail, {}},
        ScriptCase{"SectionTwice",
                   "[Install]\ncp present /usr/bin/x\n\n[Install]\ntrue\n" + kTail,
                   {"4: warning: [Install] again (first at line 1): its commands replace the "
                    "first one's, entry by entry"}},
        ScriptCase{"BlanksInsideBrackets", "[ UnInstall ]\nrm -f /usr/bin/x\n\n[Install]\ncp present /usr/bin/x\n",
                   {"1: warning: \"[ UnInstall ]\" is not a section header; did you mean "
                    "[UnInstall]? The lines after it are ignored",
                    "0: warning: no [UnInstall] section: dravik-setup -u removes nothing"}},
        ScriptCase{"CopyIntoADirectoryIsLeftBehind",
                   "[Install]\ncp present other /usr/lib/x/\n" + kTail,
                   {"2: error: cp source \"other\" is not in the distribution; the command will fail",
                    "2: warning: [UnInstall] never removes \"/usr/lib/x/present\", which this "
                    "command puts in place",
                    "2: warning: [UnInstall] never removes \"/usr/lib/x/other\", which this command "
                    "puts in place"}},
        ScriptCase{"RecursiveRemovalOfADirectoryAboveCounts",
                   "[Install]\ninstall -m 644 present /etc/x/x.conf\n\n[UnInstall]\nrm -rf /etc/x\n", {}},
        ScriptCase{"SymbolicLinkSourcesAreNotLookedUp",
                   "[Install]\nln -sf ../lib/x /usr/bin/x\n" + kTail, {}},
        ScriptCase{"ExpandedSourcesAreNotLookedUp",
                   "[Install]\ncp \"$HOME/x\" /usr/bin/x\ncp ./*.conf /etc/\n" + kTail, {}}),
    [](const ::testing::TestParamInfo<ScriptCase>& info) { return std::string(info.param.name); });

}  // namespace

// A script whose read fails part way is not checked as if it ended there:
// the check keeps the failure, and dravik-check says it alone.
TEST(ScriptCheckTest, ReadFailingPartWayIsKeptForTheCheckToEndWith) {
  CheckTestDir dir;
  FailingReadFile file("[Install]\ntrue\n\n");
  int fd = file.TakeFd();
  ASSERT_GE(fd, 0);
  LineReader reader;
  reader.Adopt(fd, dir.Path() + "/Install.conf");
  Findings findings;
  CheckInstallScript(reader, dir.Path(), findings, false);
  ASSERT_TRUE(findings.ReadFailure());
  EXPECT_EQ(*findings.ReadFailure(), dir.Path() + "/Install.conf");
}
