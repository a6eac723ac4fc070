// The vendor's check, dravik-check, run as a program on copies of the sample
// distribution with one fault each. A row gives the fault and the complete
// report expected: every finding with its file, line, severity and words,
// then the summary. Lines are looked up in the faulty files, so the rows do
// not depend on where the sample's texts happen to stand. The check runs no
// command of the script, so it runs outside the sandbox.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Harness.h"
#include "distribution/DistributionTree.h"
#include "lang/Language.h"
#include "lang/MessageIndex.h"

namespace {

// This is the program as it lies in DRAVIK_DIST_DIR, not the one inside the copy under test, so no
// fault put into a copy can reach it. The two tests at the end that need a sandbox start the
// copy's own dravik-check instead.
const std::string kCheck = std::string(DRAVIK_DIST_DIR) + "/dravik-check";

// The result of one run. Both members keep their first values when the pipe cannot be opened, so
// such a run matches no expected report.
struct CheckRun {
  // Stays -1, a value no exit status can have, when the command did not start or a signal ended
  // it; a crash is therefore never taken for exit status 1 or 2.
  int status = -1;
  std::string out;
};

// Runs dravik-check with `arguments` in `dir`, standard output and error
// together; `limits` are shell commands run before it (ulimit -v ...).
CheckRun RunCheck(const std::string& dir, const std::string& arguments = "",
                  const std::string& limits = "") {
  // Under the leak checker, the font configuration that Pango loads and
  // keeps for the life of the process is not reported.
  std::string command = "cd " + Quote(dir) + " && " + limits +
                        " LSAN_OPTIONS=print_suppressions=0:suppressions=" DRAVIK_SOURCE_DIR
                        "/src/wizard/toolkit-leaks.supp exec " +
                        Quote(kCheck) + " " + arguments + " 2>&1";
  // The exec in the command makes the shell become dravik-check, so the status that pclose returns
  // is the check's own. `limits` is pasted in just before the environment setting and has to end
  // in "&&" itself; empty, it leaves the plain command.
  CheckRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  // The pipe is read to its end before pclose waits for the process. Waiting first could hang, as
  // a long report fills the pipe and the check then blocks in its write. The count from fread goes
  // into append, so a NUL byte in the report is kept.
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, got);
  int status = ::pclose(pipe);
  // The exit status may be taken out of the wait status only when WIFEXITED holds; after a signal
  // those bits mean nothing.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The number of the first line of `text` that contains `marker` (0: none).
std::size_t LineOf(const std::string& text, const std::string& marker) {
  // Lines are split at the line feed alone, so a CR or a NUL stays part of its line. A marker that
  // itself holds a line feed can never be found.
  std::istringstream lines(text);
  std::string line;
  for (std::size_t number = 1; std::getline(lines, line); ++number) {
    if (line.find(marker) != std::string::npos) return number;
  }
  // No line has the number 0, so a row whose marker is gone expects "Install.conf:0: " and fails
  // in the comparison, showing both reports.
  return 0;
}

// The number of the first line of `text` that is exactly `whole` (0: none).
std::size_t LineEqual(const std::string& text, const std::string& whole) {
  // Compares every byte, trailing blanks included, where LineOf is content with a part of the
  // line. "[LToG]" inside a comment, or "rm -rf /usr/share" when "rm -rf /usr" is wanted, does not
  // count as a match here.
  std::istringstream lines(text);
  std::string line;
  for (std::size_t number = 1; std::getline(lines, line); ++number) {
    if (line == whole) return number;
  }
  return 0;
}

// The line of a text of a language file, found by the installer's reader.
std::size_t TextLine(const Distribution& distribution, const std::string& file,
                     LanguageEntry::Block block, std::size_t index) {
  // Serves both as the answer and as the mark that nothing is found yet: once it is set, later
  // entries with the same block and index are passed over. Entries the reader marks as dropped do
  // not count.
  std::size_t found = 0;
  ScanLanguageFile(distribution.Path(file), [&](const LanguageEntry& entry) {
    if (entry.block == block && entry.index == index && !entry.dropped && !found) found = entry.line;
  });
  return found;
}

// The index counts from 1, as in the "# N:" comments and in the report. Ask for the line before
// the file is spoiled: once a text line is gone, each later text is read under an index one lower.
std::size_t GuiLine(const Distribution& d, const std::string& file, std::size_t index) {
  return TextLine(d, file, LanguageEntry::Block::Gui, index);
}
std::size_t ConsoleLine(const Distribution& d, const std::string& file, std::size_t index) {
  return TextLine(d, file, LanguageEntry::Block::Console, index);
}

// Replaces the first occurrence of `from` in a file of the distribution.
void Replace(const Distribution& d, const std::string& file, const std::string& from,
             const std::string& to) {
  // ASSERT_NE returns from this helper alone, not from the row or test that called it; the caller
  // goes on with the unchanged file. CheckFaultTest therefore looks for a fatal failure once the
  // row has run.
  std::string text = d.Read(file);
  std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << file << " lacks " << from;
  // Only the first occurrence changes, so `from` has to be long enough to hit the place that is
  // meant. Rows that add a line carry the line feed in both strings.
  d.Write(file, text.replace(at, from.size(), to));
}

// Replaces the whole line `index` (from 1) of a file.
void ReplaceLine(const Distribution& d, const std::string& file, std::size_t number,
                 const std::string& to) {
  // One line is exchanged for one line, so line numbers looked up before the call stay valid after
  // it. A number of 0 or past the end changes nothing and reports nothing; the row then fails on
  // its report.
  std::istringstream lines(d.Read(file));
  std::string line, text;
  // Each line is written back with a line feed, also a last line that had none. An empty `to`
  // leaves an empty line in place and does not remove the line.
  for (std::size_t at = 1; std::getline(lines, line); ++at) text += (at == number ? to : line) + "\n";
  d.Write(file, text);
}

// Builds the start of a finding that has a place, such as "Install.conf:12: ". Findings about a
// whole file carry no number, and the rows write those out by hand.
std::string At(const std::string& file, std::size_t line) {
  return file + ":" + std::to_string(line) + ": ";
}

// One row of the table: a way to spoil a fresh copy and what the check must then say and return.
struct Fault {
  // Also becomes the end of the test's name, so it may hold only letters, digits and underscores
  // and must differ from row to row.
  const char* name;
  // Puts the fault in place; returns the report expected, summary included.
  std::function<std::string(const Distribution&)> make;
  // The exit status expected: 1 as soon as the report counts an error, 0 when it has warnings
  // only. Status 2 does not occur in the table; it belongs to a check that cannot start its work.
  int status;
};

// GoogleTest finds this by the argument's type and prints the row's name in a failure; otherwise
// it would dump the bytes of the struct.
void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

// Holds no state: each row makes its own Distribution in the test body, so rows cannot influence
// one another and may run in any order.
class CheckFaultTest : public ::testing::TestWithParam<Fault> {};

TEST_P(CheckFaultTest, ReportsTheFaultOnItsLine) {
  Distribution distribution;
  // The row's function does two things at once: it spoils the copy and works out the report from
  // the line numbers it finds there. It has to run before the check does.
  std::string expected = GetParam().make(distribution);
  // Stops here when Replace did not find its text, since the check would then run on a copy
  // without the fault. Failures added with ADD_FAILURE are not fatal and let the row go on.
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  CheckRun run = RunCheck(distribution.Dir());
  // The whole report is compared, so a finding too many, a different order or a wrong count in the
  // summary fails the row just as a missing finding does.
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.status, GetParam().status);
}

// Here the name of the script file, not its content. It is also the text that findings about the
// script begin with when the check runs inside the distribution.
const std::string kScript = "Install.conf";

// The table only stores the functions; a row's files are touched when its test runs. In all rows
// the summary says 7 files, also where a row adds or removes one, so that number is not a count of
// what lies in the directory.
INSTANTIATE_TEST_SUITE_P(
    Faults, CheckFaultTest,
    ::testing::Values(
        Fault{"CommandLineOver255Bytes",
              [](const Distribution& d) {
                // The command with " # " after it is 28 bytes long, and 273 more make the 301 of
                // the report. The filler is a shell comment, so the line stays valid shell and its
                // length is the one thing to report.
                std::string longer = "chmod 755 /usr/bin/dravik # " + std::string(273, 'x');
                Replace(d, kScript, "chmod 755 /usr/bin/dravik", longer);
                return At(kScript, LineOf(d.Read(kScript), longer)) +
                       "error: command line is 301 bytes; the installer refuses lines over 255\n"
                       "7 files checked: 1 error, no warnings\n";
              },
              1},
        Fault{"NulByteInACommand",
              [](const Distribution& d) {
                Replace(d, kScript, "chmod 755 /usr/bin/dravik", std::string("chmod 755\0x /usr/bin/dravik", 26));
                // The marker ends before the NUL byte. The line itself is found in full, because
                // getline and find treat NUL as any other byte.
                return At(kScript, LineOf(d.Read(kScript), "chmod 755")) +
                       "error: a command line contains a NUL byte; the installer refuses the script\n"
                       "7 files checked: 1 error, no warnings\n";
              },
              1},
        Fault{"MoreCommandsThanASectionHolds",
              [](const Distribution& d) {
                // The names end in numbers, and LineOf takes the first line that contains its
                // marker: "dravik-3" would already match the third command, while "dravik-32"
                // matches the last one added.
                std::string many;
                for (int i = 1; i <= 32; ++i) many += "rm -f /tmp/dravik-" + std::to_string(i) + "\n";
                Replace(d, kScript, "[CleanUp]\n", "[CleanUp]\n" + many);
                // 33 commands: the one after the 32 added is one too many.
                return At(kScript, LineOf(d.Read(kScript), "rm -f /tmp/dravik-32") + 1) +
                       "error: the [CleanUp] section has more commands than its 32 entries hold; the "
                       "installer refuses the script\n7 files checked: 1 error, no warnings\n";
              },
              1},
        Fault{"HeaderInWrongCase",
              [](const Distribution& d) {
                // Section names are compared with their case, so [Uninstall] opens no section. The
                // second warning has no line number, as a section that is absent has no place in
                // the file. Warnings alone leave the exit status at 0.
                Replace(d, kScript, "[UnInstall]", "[Uninstall]");
                // The header first, then what it causes.
                return At(kScript, LineOf(d.Read(kScript), "[Uninstall]")) +
                       "warning: \"[Uninstall]\" is not a section header; did you mean [UnInstall]? The "
                       "lines after it are ignored\n"
                       "Install.conf: warning: no [UnInstall] section: dravik-setup -u removes nothing\n"
                       "7 files checked: no errors, 2 warnings\n";
              },
              0},
        Fault{"MisspeltHeader",
              [](const Distribution& d) {
                Replace(d, kScript, "[Backup]", "[Bakup]");
                // Read again after the edit, so that both lookups see the file as the check will
                // see it.
                std::string text = d.Read(kScript);
                return At(kScript, LineOf(text, "[Bakup]")) +
                       "warning: \"[Bakup]\" is not a section header; did you mean [Backup]? The lines "
                       "after it are ignored\n" +
                       At(kScript, LineOf(text, "[Restore]")) +
                       "warning: [Restore] without [Backup]: nothing saves what it would put back\n"
                       "7 files checked: no errors, 2 warnings\n";
              },
              0},
        Fault{"MisspeltHeaderAfterWhatItCauses",
              [](const Distribution& d) {
                // The misspelt header is expected first, and then the warning it brings about,
                // even where the section left without its partner stands higher in the script. The
                // order of these findings follows cause and effect, not line numbers.
                Replace(d, kScript, "[Restore]", "[Restor]");
                std::string text = d.Read(kScript);
                return At(kScript, LineOf(text, "[Restor]")) +
                       "warning: \"[Restor]\" is not a section header; did you mean [Restore]? The lines "
                       "after it are ignored\n" +
                       At(kScript, LineOf(text, "[Backup]")) +
                       "warning: [Backup] without [Restore]: a saved installation is never put back\n"
                       "7 files checked: no errors, 2 warnings\n";
              },
              0},
        Fault{"HeaderInsideABody",
              [](const Distribution& d) {
                // Taking away the empty line after the last [Install] command is enough: a section
                // ends at an empty line and not at the next header, so "[CleanUp]" becomes one
                // more command. This is an error, unlike a misspelt header, because the shell
                // would run it.
                Replace(d, kScript, "chmod 644 /usr/share/doc/dravik/COPYING\n\n",
                        "chmod 644 /usr/share/doc/dravik/COPYING\n");
                return At(kScript, LineOf(d.Read(kScript), "[CleanUp]")) +
                       "error: \"[CleanUp]\" lies inside the [Install] section and runs as a command; "
                       "end that section with an empty line before it\n"
                       "7 files checked: 1 error, no warnings\n";
              },
              1},
        Fault{"BlankLineOfSpacesInABody",
              [](const Distribution& d) {
                // Three blanks do not make an empty line, so the section goes on and the shell is
                // handed a command of blanks. The finding belongs to the added line, one below the
                // command searched for.
                Replace(d, kScript, "rm -f /usr/local/bin/dravik\n", "rm -f /usr/local/bin/dravik\n   \n");
                return At(kScript, LineOf(d.Read(kScript), "rm -f /usr/local/bin/dravik") + 1) +
                       "warning: a line of blanks inside the [Install] section runs as an empty "
                       "command; a section ends only at a line that is really empty\n"
                       "7 files checked: no errors, 1 warning\n";
              },
              0},
        Fault{"EmptyLineSplitsASection",
              [](const Distribution& d) {
                Replace(d, kScript, "cp dravik /usr/bin/dravik\n", "\ncp dravik /usr/bin/dravik\n");
                std::string text = d.Read(kScript);
                std::size_t copy = LineOf(text, "cp dravik /usr/bin/dravik");
                return At(kScript, copy) +
                       "warning: this line and those up to the next empty line lie outside every "
                       "section and are ignored: the empty line " +
                       std::to_string(copy - 1) + " ended the [Install] section\n" +
                       "7 files checked: no errors, 1 warning\n";
              },
              0},
        Fault{"RestoreWithoutBackup",
              [](const Distribution& d) {
                // Read before the edit, yet its numbers hold afterwards, because ReplaceLine keeps
                // the count of lines.
                std::string text = d.Read(kScript);
                std::size_t header = LineOf(text, "[Backup]");
                ReplaceLine(d, kScript, header, "# no backup");
                // The new line begins with "#" and is passed over as a comment, so the first
                // ignored line reported is the one below it.
                return At(kScript, header + 1) +
                       "warning: this line and those up to the next empty line lie outside every "
                       "section and are ignored\n" +
                       At(kScript, LineOf(text, "[Restore]")) +
                       "warning: [Restore] without [Backup]: nothing saves what it would put back\n"
                       "7 files checked: no errors, 2 warnings\n";
              },
              0},
        Fault{"BackupWithoutRestore",
              [](const Distribution& d) {
                std::string text = d.Read(kScript);
                std::size_t header = LineOf(text, "[Restore]");
                // The commands of [Restore] lose their header and follow the empty line that ended
                // [CleanUp]. That section is its header, one command and the empty line, which is
                // why the expected number is the header's plus 2; another command in the sample's
                // [CleanUp] would break this row.
                ReplaceLine(d, kScript, header, "# no restore");
                return At(kScript, LineOf(text, "[Backup]")) +
                       "warning: [Backup] without [Restore]: a saved installation is never put back\n" +
                       At(kScript, header + 1) +
                       "warning: this line and those up to the next empty line lie outside every "
                       "section and are ignored: the empty line " +
                       std::to_string(LineOf(text, "[CleanUp]") + 2) + " ended the [CleanUp] section\n" +
                       "7 files checked: no errors, 2 warnings\n";
              },
              0},
        Fault{"ShellSyntaxError",
              [](const Distribution& d) {
                // The "if" has no "fi". That the end of file is reported on this very line shows
                // that each command is parsed by itself and not together with those below. The
                // words after "shell syntax:" are those of dash; another shell as sh would word
                // them differently.
                Replace(d, kScript, "chmod 755 /usr/bin/dravik", "if test -f /usr/bin/dravik; then chmod 755 /usr/bin/dravik");
                return At(kScript, LineOf(d.Read(kScript), "then chmod 755")) +
                       "error: shell syntax: Syntax error: end of file unexpected (expecting \"fi\")\n"
                       "7 files checked: 1 error, no warnings\n";
              },
              1},
        Fault{"CopySourceMissing",
              [](const Distribution& d) {
                // The script is left alone and its source is taken away, so the finding points at
                // the command that would fail and not at the absent file.
                d.Remove("dravik.conf");
                return At(kScript, LineOf(d.Read(kScript), "cp dravik.conf")) +
                       "error: cp source \"dravik.conf\" is not in the distribution; the command will "
                       "fail\n7 files checked: 1 error, no warnings\n";
              },
              1},
        Fault{"InstalledFileLeftBehind",
              [](const Distribution& d) {
                // The command gives the installed program a second name. Removing /usr/bin/dravik
                // does not remove that name, so [UnInstall] would leave it behind.
                Replace(d, kScript, "chmod 755 /usr/bin/dravik\n",
                        "chmod 755 /usr/bin/dravik\nln /usr/bin/dravik /usr/bin/dravik-dial\n");
                return At(kScript, LineOf(d.Read(kScript), "dravik-dial")) +
                       "warning: [UnInstall] never removes \"/usr/bin/dravik-dial\", which this "
                       "command puts in place\n7 files checked: no errors, 1 warning\n";
              },
              0},
        // A text line missing in the middle: the "# N:" comments tell where.
        Fault{"ConsoleTextMissingInTheMiddle",
              [](const Distribution& d) {
                std::size_t line = ConsoleLine(d, "english.lng", 12);
                // A line that begins with "# " is no text, so text 13 is now read as 12 and so on
                // to the end of the block. The new comment has no number and colon, so it cannot
                // pass for one of the "# N:" comments the check goes by.
                ReplaceLine(d, "english.lng", line, "# text 12 was here");
                return At("english.lng", line) + "error: console text 12 is missing: only " +
                       std::to_string(ConsoleText::LastAppended - 1) + " of " +
                       std::to_string(ConsoleText::LastAppended) +
                       " console texts (its comment \"# 12:\" is followed by no text line, so every "
                       "later text is read one place early)\n7 files checked: 1 error, no warnings\n";
              },
              1},
        Fault{"WizardTextLineRemovedInTheMiddle",
              [](const Distribution& d) {
                // Here the line itself goes and the later lines move up. The number found before
                // the removal is still the one to expect: it is the place right below "# 20:"
                // where the text should be.
                std::size_t line = GuiLine(d, "magyar.lng", 20);
                std::istringstream lines(d.Read("magyar.lng"));
                std::string kept, one;
                for (std::size_t at = 1; std::getline(lines, one); ++at) {
                  if (at != line) kept += one + "\n";
                }
                d.Write("magyar.lng", kept);
                // The line after "# 20:" is now the comment of text 21.
                return At("magyar.lng", line) + "error: wizard text 20 is missing: only " +
                       std::to_string(GuiText::LastAppended - 1) + " of " +
                       std::to_string(GuiText::LastAppended) +
                       " wizard texts (its comment \"# 20:\" is followed by no text line, so every "
                       "later text is read one place early)\n7 files checked: 1 error, no warnings\n";
              },
              1},
        // Without the comments, the count alone tells, at the block's end
        // (here a file of the original texts only, one of them missing).
        Fault{"ConsoleTextMissingWithoutComments",
              [](const Distribution& d) {
                // All line numbers are collected from the untouched file, before a line is
                // dropped. Removing lines one at a time would make the remaining numbers wrong.
                std::set<std::size_t> dropped = {ConsoleLine(d, "english.lng", 12)};
                for (std::size_t index = ConsoleText::FirstAppended; index <= ConsoleText::LastAppended; ++index) {
                  dropped.insert(ConsoleLine(d, "english.lng", index));
                }
                std::istringstream lines(d.Read("english.lng"));
                std::string kept, one;
                for (std::size_t at = 1; std::getline(lines, one); ++at) {
                  // A line is kept when it is not in the set and does not begin with "# "; rfind
                  // with position 0 tests the beginning only. With the numbered comments gone, the
                  // check can say how many texts there are but not which one is absent.
                  if (!dropped.count(at) && one.rfind("# ", 0) != 0) kept += one + "\n";
                }
                d.Write("english.lng", kept);
                // The count is known only where the block ends, so the finding stands at the
                // header of the next block, looked up in the shortened file. As no appended text
                // is left, 59 texts are expected and not the longer list.
                return At("english.lng", LineEqual(kept, "[LToG]")) +
                       "error: console text 59 is missing: only 58 of 59 console texts (a missing "
                       "line shifts every later text)\n7 files checked: 1 error, no warnings\n";
              },
              1},
        Fault{"NoLineAfterTheLastWizardText",
              [](const Distribution& d) {
                std::size_t line = GuiLine(d, "magyar.lng", 37);
                std::istringstream lines(d.Read("magyar.lng"));
                std::string kept, one;
                // The bound is tested before getline, so the copy ends with text 37 as its last
                // line. The line feed after it does not help: the reader needs a further line,
                // which may be empty. The appended wizard texts are cut off too and bring no
                // finding.
                for (std::size_t at = 1; at <= line && std::getline(lines, one); ++at) kept += one + "\n";
                d.Write("magyar.lng", kept);
                return At("magyar.lng", line) +
                       "error: the last line of the file is never read as a text: wizard text 37 "
                       "needs one more line after it\n7 files checked: 1 error, no warnings\n";
              },
              1},
        // The appended texts are all there or not at all: a file without
        // them still works, in English for them.
        Fault{"LanguageFileWithoutTheAppendedTexts",
              [](const Distribution& d) {
                std::set<std::size_t> dropped;
                for (std::size_t index = ConsoleText::FirstAppended; index <= ConsoleText::LastAppended; ++index) {
                  dropped.insert(ConsoleLine(d, "magyar.lng", index));
                  // The comment stands directly above its text and has to go with it. Left behind,
                  // "# N:" without a text line below is just what the check reports as a text
                  // missing in the middle.
                  dropped.insert(ConsoleLine(d, "magyar.lng", index) - 1);  // its comment
                }
                for (std::size_t index = GuiText::FirstAppended; index <= GuiText::LastAppended; ++index) {
                  dropped.insert(GuiLine(d, "magyar.lng", index));
                  dropped.insert(GuiLine(d, "magyar.lng", index) - 1);
                }
                std::istringstream lines(d.Read("magyar.lng"));
                std::string kept, one;
                for (std::size_t at = 1; std::getline(lines, one); ++at) {
                  if (!dropped.count(at)) kept += one + "\n";
                }
                d.Write("magyar.lng", kept);
                return std::string("7 files checked: no errors, no warnings\n");
              },
              0},
        Fault{"LastAppendedWizardTextOnTheLastLine",
              [](const Distribution& d) {
                // The same cut as for text 37, but in the appended texts. Those have an English
                // text to fall back on, so the finding is a warning and the exit status stays 0.
                std::size_t line = GuiLine(d, "english.lng", GuiText::FirstAppended);
                std::istringstream lines(d.Read("english.lng"));
                std::string kept, one;
                for (std::size_t at = 1; at <= line && std::getline(lines, one); ++at) kept += one + "\n";
                d.Write("english.lng", kept);
                return At("english.lng", line) +
                       "warning: the last line of the file is never read as a text: wizard text " +
                       std::to_string(GuiText::FirstAppended) +
                       " needs one more line after it (until then the installer shows it in English)\n"
                       "7 files checked: no errors, 1 warning\n";
              },
              0},
        Fault{"BlockHeaderWithTrailingBlank",
              [](const Distribution& d) {
                std::string text = d.Read("magyar.lng");
                // One blank at the end is enough to make the header unknown, since headers are
                // compared whole. The finding points at the near miss, whose number was taken from
                // the text read before the edit.
                ReplaceLine(d, "magyar.lng", LineEqual(text, "[LToC]"), "[LToC] ");
                return At("magyar.lng", LineEqual(text, "[LToC]")) +
                       "error: no [LToC] line: the console texts are not read (this line is not "
                       "one: the header must be exactly [LToC])\n7 files checked: 1 error, no warnings\n";
              },
              1},
        Fault{"WizardTextNotUtf8",
              [](const Distribution& d) {
                std::size_t line = GuiLine(d, "magyar.lng", 9);
                // The letters f and e after \xf5 are written as escapes because a hexadecimal
                // escape takes in all hexadecimal digits that follow it. The report shows the two
                // bad bytes as \xf5 and \xe9 and the letters between them plainly.
                ReplaceLine(d, "magyar.lng", line, "El\xf5\x66\x65lt\xe9telek");
                return At("magyar.lng", line) +
                       "warning: wizard text 9 \"El\\xf5felt\\xe9telek\" is not UTF-8; the wizard shows "
                       "replacement marks for its bad bytes\n7 files checked: no errors, 1 warning\n";
              },
              0},
        Fault{"ConsoleTextWiderThanATerminal",
              [](const Distribution& d) {
                std::size_t line = ConsoleLine(d, "english.lng", 3);
                // The letters are ASCII and one column each, so 85 bytes are 85 columns, six more
                // than the 79 allowed.
                ReplaceLine(d, "english.lng", line, std::string(85, 'w'));
                return At("english.lng", line) +
                       "warning: console text 3 is 85 columns wide; a terminal of 80 columns breaks "
                       "it mid-word (at most 79)\n7 files checked: no errors, 1 warning\n";
              },
              0},
        Fault{"TextEmptyInOneLanguageOnly",
              [](const Distribution& d) {
                std::size_t line = ConsoleLine(d, "magyar.lng", 41);
                // The empty line still counts as text 41, so no later text moves and the
                // difference between the two languages is the only finding.
                ReplaceLine(d, "magyar.lng", line, "");
                return At("magyar.lng", line) +
                       "warning: console text 41 is empty here but not empty in english.lng\n"
                       "7 files checked: no errors, 1 warning\n";
              },
              0},
        Fault{"ButtonTextTooWide",
              [](const Distribution& d) {
                std::size_t line = GuiLine(d, "english.lng", 14);
                // The text needs 207 pixels where the button has 100. The size is measured with
                // the fonts of the machine, so a different default font changes the numbers in
                // this row.
                ReplaceLine(d, "english.lng", line, "Next to the following page >");
                return At("english.lng", line) +
                       "warning: wizard text 14 \"Next to the following page >\" needs 207 x 21 px; "
                       "its place is 100 x 25 px (Next button)\n7 files checked: no errors, 1 warning\n";
              },
              0},
        // What the installer run as root refuses by mode is an error, as the
        // installer's refusal ends its run.
        Fault{"ScriptThatOthersCanChange",
              [](const Distribution& d) {
                ::chmod(d.Path("Install.conf").c_str(), 0664);
                // Mode 0664 gives write permission to the group alone, and that already counts.
                // The finding concerns the file as a whole, so it has no line number.
                return std::string(
                    "Install.conf: error: group or others can change it; the installer run as "
                    "root refuses the distribution (chmod go-w Install.conf)\n"
                    "7 files checked: 1 error, no warnings\n");
              },
              1},
        // The same rule at every depth, and for the directory itself.
        Fault{"FileBelowTheTopThatOthersCanChange",
              [](const Distribution& d) {
                ::mkdir(d.Path("files").c_str(), 0755);
                // The chmod that follows sets the mode exactly, whatever the umask took away when
                // the file was made. Without write permission for group or others the row would
                // have nothing to report.
                d.Write("files/dravik", "#!/bin/sh\n", 0666);
                ::chmod(d.Path("files/dravik").c_str(), 0666);
                return std::string(
                    "files/dravik: error: group or others can change it; the installer run as "
                    "root refuses the distribution (chmod go-w files/dravik)\n"
                    "7 files checked: 1 error, no warnings\n");
              },
              1},
        Fault{"DirectoryThatTheGroupCanChange",
              [](const Distribution& d) {
                ::chmod(d.Dir().c_str(), 0775);
                // The directory is named "." because the check is started inside it without an
                // argument.
                return std::string(
                    ".: error: group or others can change the directory; the installer run as "
                    "root refuses the distribution (chmod go-w .)\n"
                    "7 files checked: 1 error, no warnings\n");
              },
              1},
        Fault{"LogoThatIsAFifo",
              [](const Distribution& d) {
                // A FIFO without a writer blocks whoever opens it for reading, so the check has to
                // look at the kind of file first; if it opened the file at once, this row would
                // hang. One cause gives two findings, one for the installer run as root and one
                // for the wizard.
                d.Remove("logo.xpm");
                ::mkfifo(d.Path("logo.xpm").c_str(), 0644);
                return std::string(
                    "logo.xpm: error: is not a regular file; the installer run as root refuses the "
                    "distribution\n"
                    "logo.xpm: warning: the wizard cannot show it (not a regular file)\n"
                    "7 files checked: 1 error, 1 warning\n");
              },
              1},
        // Each link alone stays inside; followed whole, x leads to the
        // distribution's parent.
        Fault{"LinkChainThatLeavesTheTree",
              [](const Distribution& d) {
                ::mkdir(d.Path("sub").c_str(), 0755);
                // sub/up leads to the distribution itself, so the path sub/up/.. leads to its
                // parent. Shortened as mere text it would become "sub", which lies inside; the row
                // passes only if links are followed before ".." is applied.
                if (::symlink("..", d.Path("sub/up").c_str()) != 0 ||
                    ::symlink("sub/up/..", d.Path("x").c_str()) != 0) {
                  // The ASSERT macros return without a value and cannot stand in a function that
                  // returns a string, so the failure is recorded here and the row goes on to its
                  // report.
                  ADD_FAILURE() << "cannot make the links";
                }
                return std::string(
                    "x: error: is a symbolic link that leads out of the distribution; the "
                    "installer run as root refuses the distribution\n"
                    "7 files checked: 1 error, no warnings\n");
              },
              1},
        Fault{"LanguageFileThatIsALinkOutOfTheTree",
              [](const Distribution& d) {
                // The name has to be free first, as symlink does not replace an existing file.
                d.Remove("english.lng");
                if (::symlink("/etc/passwd", d.Path("english.lng").c_str()) != 0) {
                  ADD_FAILURE() << "cannot make the link";
                }
                return std::string(
                    "english.lng: error: is a symbolic link; it is not read\n"
                    "english.lng: error: is not a regular file; the installer run as root refuses "
                    "the distribution\n"
                    "7 files checked: 2 errors, no warnings\n");
              },
              1},
        // The installer run as root takes no companion file through a link,
        // not even one that stays inside.
        Fault{"LicenceThatIsALinkInsideTheTree",
              [](const Distribution& d) {
                ::mkdir(d.Path("files").c_str(), 0755);
                // The rename both keeps the licence and frees its name for the link; "||" stops
                // before the link when the rename has failed.
                if (::rename(d.Path("COPYING").c_str(), d.Path("files/licence").c_str()) != 0 ||
                    ::symlink("files/licence", d.Path("COPYING").c_str()) != 0) {
                  ADD_FAILURE() << "cannot make the link";
                }
                return std::string(
                    "COPYING: error: is not a regular file; the installer run as root refuses the "
                    "distribution\n"
                    "COPYING: warning: is a symbolic link; it is not read; the wizard's licence "
                    "page stays empty\n"
                    "7 files checked: 1 error, 1 warning\n");
              },
              1},
        Fault{"LicenceEmpty",
              [](const Distribution& d) {
                d.Write("COPYING", "");
                return std::string(
                    "COPYING: warning: empty; the wizard's licence page stays empty\n"
                    "7 files checked: no errors, 1 warning\n");
              },
              0},
        Fault{"LogoNotAPicture",
              [](const Distribution& d) {
                // The beginning is that of an XPM file, so the picture loader recognises the
                // format and fails at the first string, where the picture's dimensions belong. The
                // words in brackets are the loader's own, curly quotation marks included, and the
                // path is the one the check opened.
                d.Write("logo.xpm", "/* XPM */\nstatic char *logo[] = { \"garbage\" };\n");
                return std::string(
                    "logo.xpm: warning: the wizard cannot show it (Failed to load image "
                    "\u201c./logo.xpm\u201d: Invalid XPM header)\n7 files checked: no errors, 1 warning\n");
              },
              0},
        Fault{"IpScriptNotExecutable",
              [](const Distribution& d) {
                ::chmod(d.Path("ip-down.install").c_str(), 0644);
                // Mode 0644 lets nobody execute the script. The installer can still run, so this
                // is a warning about one setup action and not an error.
                return std::string(
                    "ip-down.install: warning: not an executable file; the ip-up/ip-down setup "
                    "action will fail\n7 files checked: no errors, 1 warning\n");
              },
              0}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

// The base for the whole table: the rows expect their own fault and nothing else, so when the
// sample itself brings a finding, this test fails and most rows with it. Look here first.
TEST(CheckTest, SampleDistributionChecksClean) {
  Distribution distribution;
  CheckRun run = RunCheck(distribution.Dir());
  EXPECT_EQ(run.out, "7 files checked: no errors, no warnings\n");
  EXPECT_EQ(run.status, 0);
}

TEST(CheckTest, DirectoryArgumentNamesTheFilesAndWerrorCountsWarnings) {
  Distribution distribution;
  distribution.Write("COPYING", "");
  // Started in the root directory, so the check can find the files only through its argument; the
  // names in the report then begin with the argument as given.
  CheckRun run = RunCheck("/", Quote(distribution.Dir()));
  EXPECT_EQ(run.out, distribution.Dir() +
                         "/COPYING: warning: empty; the wizard's licence page stays empty\n"
                         "7 files checked: no errors, 1 warning\n");
  EXPECT_EQ(run.status, 0);
  // The same single warning now gives status 1. Started inside the distribution, without a
  // directory argument.
  EXPECT_EQ(RunCheck(distribution.Dir(), "--werror").status, 1);
}

TEST(CheckTest, CannotRunWithoutADirectory) {
  // Status 2 keeps "could not check" apart from status 1, "checked and found errors", so that a
  // script calling the check can tell the two. An unknown option gives 2 as well, while --help is
  // a success.
  CheckRun run = RunCheck("/", "/nonexistent/dravik-dist");
  EXPECT_EQ(run.out, "dravik-check: /nonexistent/dravik-dist is not a directory\n");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(RunCheck("/", "--frobnicate").status, 2);
  CheckRun help = RunCheck("/", "--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: dravik-check [--werror] [DIR]"), std::string::npos);
}

TEST(CheckTest, RunsNoCommandAndChangesNothing) {
  Distribution distribution;
  // The path is absolute, so the mark would appear in the copy whatever directory the command ran
  // in.
  std::string marker = distribution.Path("ran");
  Replace(distribution, kScript, "[Install]\n", "[Install]\ntouch " + marker + "\n");
  Replace(distribution, kScript, "[UnInstall]\n", "[UnInstall]\ntouch " + marker + "\n");
  // The report is not looked at: the added commands may well cause findings, and this test is
  // about what is left on disk.
  RunCheck(distribution.Dir());
  EXPECT_FALSE(distribution.Exists("ran"));
  // The commands' output is captured in a file of this name when the installer runs them; its
  // absence shows that nothing of the kind was started.
  EXPECT_FALSE(distribution.Exists("stdout"));
}

// Lines of `text` that are not plain: a byte below 0x20 other than the line
// feed, DEL, a C1 control (as UTF-8 or as a bare byte), any byte that is not
// part of well-formed UTF-8.
std::vector<std::string> LinesThatCouldActOnATerminal(const std::string& text) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    for (std::size_t at = 0; at < line.size(); ++at) {
      auto byte = static_cast<unsigned char>(line[at]);
      // At the end of a line there is no next byte and 0 stands in for it, so a lone 0xc2 there
      // counts as bad.
      auto next = at + 1 < line.size() ? static_cast<unsigned char>(line[at + 1]) : 0;
      // The C1 controls U+0080 to U+009F are 0xc2 followed by 0x80 to 0x9f in UTF-8. The pair
      // \xc2\x9b is caught because 0x9b lies below 0xa0, while \xc2\xa0, a no-break space, passes
      // this part of the test. A tab and a CR are below 0x20 and count as bad.
      bool bad = byte < 0x20 || byte == 0x7f || (byte == 0xc2 && next < 0xa0) ||
                 (byte >= 0x80 && byte < 0xc2);
      if (bad) {
        found.push_back(line);
        // One bad byte is enough: a line is listed once, however many it holds.
        break;
      }
    }
  }
  return found;
}

// A name and a command full of escape sequences (clear the screen, set the
// title, an 8-bit CSI, a fake summary on a line of its own) are shown as
// escapes: the report keeps its own lines and its true summary.
TEST(CheckHostileTest, EscapeSequencesInNamesAreShownNotObeyed) {
  Distribution distribution;
  // The literal is split after \x9b because the 0 that follows would otherwise be read as a
  // further digit of the escape. The name holds two line feeds, so that, printed raw, the false
  // summary would stand on a line of its own.
  const std::string name = "\x1b[2J\x1b[H\xc2\x9b" "0m\n7 files checked: no errors, no warnings\n\x9b";
  // The open mode is what brings this file into the report at all. Its name is then printed twice,
  // at the start of the finding and again in the chmod advice, and both have to be escaped.
  distribution.Write(name, "x", 0666);
  ::chmod(distribution.Path(name).c_str(), 0666);
  Replace(distribution, kScript, "cp dravik /usr/bin/dravik\n",
          "cp dravik /usr/bin/dravik\ncp pwned\x1b" "c\x07\x9b /usr/bin/dravik\n");
  CheckRun run = RunCheck(distribution.Dir());
  // Comes before the exact comparison and states the general rule, so a failure here shows at once
  // that raw control bytes got through and not merely that some wording changed.
  EXPECT_EQ(LinesThatCouldActOnATerminal(run.out), std::vector<std::string>{});
  std::size_t copy = LineOf(distribution.Read(kScript), "pwned");
  EXPECT_EQ(run.out,
            At(kScript, copy) +
                "error: cp source \"pwned\\x1bc\\x07\\x9b\" is not in the distribution; the command "
                "will fail\n"
                "\\x1b[2J\\x1b[H\\xc2\\x9b0m\\x0a7 files checked: no errors, no warnings\\x0a\\x9b: "
                "error: group or others can change it; the installer run as root refuses the "
                "distribution (chmod go-w \\x1b[2J\\x1b[H\\xc2\\x9b0m\\x0a7 files checked: no errors, "
                "no warnings\\x0a\\x9b)\n"
                "7 files checked: 2 errors, no warnings\n");
  EXPECT_EQ(run.status, 1);
}

// A sparse Install.conf of 3 GB is refused by its size and never read: the
// check ends at once, within 1 GB of address space.
TEST(CheckHostileTest, HugeSparseScriptIsNotRead) {
  Distribution distribution;
  // truncate extends the file without writing any data, so the test takes almost no disk space. 3
  // shifted by 30 is 3221225472, the size in the report; it needs the LL, as the value does not
  // fit an int.
  ASSERT_EQ(::truncate(distribution.Path(kScript).c_str(), 3LL << 30), 0);
#if defined(__SANITIZE_ADDRESS__)
  const std::string limits;  // the address sanitizer reserves more than that
#else
  // The shell counts in KiB, so 1048576 is 1 GiB of address space, a third of the file's size:
  // reading the script whole into memory could not succeed. The "&&" belongs to the string because
  // RunCheck adds none after it.
  const std::string limits = "ulimit -v 1048576 &&";
#endif
  auto started = std::chrono::steady_clock::now();
  CheckRun run = RunCheck(distribution.Dir(), "", limits);
  // Far more time than the check needs; the bound only tells an end from a run that goes on
  // reading. The steady clock is not moved when the system's time is set.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_EQ(run.out,
            "Install.conf: error: is 3221225472 bytes, more than the check reads of one file (" +
                std::to_string(kDistributionMaxBytes) +
                "); it is not read\n"
                "7 files checked: 1 error, no warnings\n");
  EXPECT_EQ(run.status, 1);
}

// An Install.conf that is a link to a file that never ends is not followed:
// the check ends at once with the link as an error, having read nothing.
TEST(CheckHostileTest, ScriptThatLeadsToAnEndlessFileIsNotRead) {
  Distribution distribution;
  distribution.Remove(kScript);
  // Files in /proc give their size as 0, so a limit on size would let this one pass. It has to be
  // refused for being a link, before anything is opened.
  ASSERT_EQ(::symlink("/proc/self/pagemap", distribution.Path(kScript).c_str()), 0);
  auto started = std::chrono::steady_clock::now();
  CheckRun run = RunCheck(distribution.Dir());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_EQ(run.out,
            "Install.conf: error: is a symbolic link; it is not read\n"
            "Install.conf: error: is not a regular file; the installer run as root refuses the "
            "distribution\n"
            "7 files checked: 2 errors, no warnings\n");
  EXPECT_EQ(run.status, 1);
}

// The commands that shellcheck reads for a hostile distribution.
const std::string kHostileCommands = "rm -rf /usr /lib\n. /dev/zero\n";

std::string HostileScriptReport(const Distribution& distribution) {
  // Read from the spoiled copy, so call this after Replace has put the commands in.
  std::string text = distribution.Read(kScript);
  std::size_t remove = LineOf(text, "rm -rf /usr /lib"), source = LineOf(text, ". /dev/zero");
  // The same finding stands here twice on purpose: shellcheck gives one note for /usr and one for
  // /lib, both on the one line. With the note on /dev/zero they make the 3 warnings of the summary
  // that the caller appends.
  return At(kScript, remove) + "warning: shellcheck: warning: Warning: deletes a system directory. [SC2114]\n" +
         At(kScript, remove) + "warning: shellcheck: warning: Warning: deletes a system directory. [SC2114]\n" +
         At(kScript, source) +
         "warning: shellcheck: note: Not following: /dev/zero was not specified as input (see "
         "shellcheck -x). [SC1091]\n";
}

// A .shellcheckrc in the distribution (where the check is started) neither
// hides shellcheck's notes nor makes it read /dev/zero for ever.
TEST(CheckHostileTest, ShellcheckConfigurationOfTheDistributionHasNoEffect) {
  if (::access("/usr/bin/shellcheck", X_OK) != 0) GTEST_SKIP() << "shellcheck is not installed";
  Distribution distribution;
  // The first setting would silence the notes on the rm command; the second would let shellcheck
  // follow ". /dev/zero". The first fails the comparison if it is obeyed, the second the time
  // limit.
  distribution.Write(".shellcheckrc", "disable=all\nexternal-sources=true\n");
  Replace(distribution, kScript, "chmod 755 /usr/bin/dravik\n", "chmod 755 /usr/bin/dravik\n" + kHostileCommands);
  auto started = std::chrono::steady_clock::now();
  CheckRun run = RunCheck(distribution.Dir());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_EQ(run.out, HostileScriptReport(distribution) + "7 files checked: no errors, 3 warnings\n");
}

// A command line that is only a comment (a blank before its '#', so the
// installer takes it for a command) is no shellcheck directive for the
// command after it.
TEST(CheckHostileTest, CommentCommandIsNoShellcheckDirective) {
  if (::access("/usr/bin/shellcheck", X_OK) != 0) GTEST_SKIP() << "shellcheck is not installed";
  Distribution distribution;
  // In a script, a comment of this form switches off the notes for the command below it. Handed on
  // as it stands it would hide the note on "rm -rf /usr", so that note in the report proves that
  // it had no effect.
  Replace(distribution, kScript, "chmod 755 /usr/bin/dravik\n",
          "chmod 755 /usr/bin/dravik\n # shellcheck disable=all\nrm -rf /usr\n");
  CheckRun run = RunCheck(distribution.Dir());
  // LineEqual and not LineOf, because "rm -rf /usr" is also the beginning of any longer path below
  // /usr.
  EXPECT_EQ(run.out, At(kScript, LineEqual(distribution.Read(kScript), "rm -rf /usr")) +
                         "warning: shellcheck: warning: Warning: deletes a system directory. [SC2114]\n"
                         "7 files checked: no errors, 1 warning\n");
}

// What shellcheck is given: no configuration file of any place (--norc),
// the root directory to start in, nothing of the caller's environment. A
// stand-in in /usr/local/bin, found before the real one, tells it in a note.
TEST(CheckHostileTest, ShellcheckIsStartedWithoutConfigurationFromTheRoot) {
  Distribution distribution;
  SandboxOptions options;
  options.seeds["/usr/local/bin/shellcheck"] = ShellScript(
      "cat >/dev/null; echo \"-:1:1: note: $* in $(pwd) with $(env | grep -v '^PWD=' | sort | tr '\\n' ' ')\"; "
      "exit 1");
  // Each of these could lead shellcheck to a configuration or an option of the caller. None may
  // turn up in the note, which lists the whole environment.
  options.environment = {"HOME=/root", "SHELLCHECK_OPTS=--rcfile=/tmp/x", "XDG_CONFIG_HOME=/tmp"};
  SandboxRun run = RunInSandbox("cd / && LSAN_OPTIONS=print_suppressions=0:suppressions=" DRAVIK_SOURCE_DIR
                                "/src/wizard/toolkit-leaks.supp " + Quote(distribution.Path("dravik-check")) + " " +
                                    Quote(distribution.Dir()),
                                options);
  EXPECT_EQ(run.out, distribution.Dir() + "/Install.conf:" +
                         std::to_string(LineOf(distribution.Read(kScript), "rm -rf /var/backups")) +
                         ": warning: shellcheck: note: --norc --shell=sh --format=gcc - in / with "
                         "LC_ALL=C.UTF-8 PATH=/usr/local/bin:/usr/bin:/bin \n"
                         "7 files checked: no errors, 1 warning\n")
      << run.err;
}

// A shellcheck that cannot do its work is a warning that says so; the
// check goes on and ends.
TEST(CheckHostileTest, ShellcheckThatFailsIsAWarning) {
  Distribution distribution;
  SandboxOptions options;
  // The shell sends the signal to itself, so the check sees a child ended by signal 11, without a
  // note and without an exit status.
  options.seeds["/usr/local/bin/shellcheck"] = ShellScript("kill -SEGV $$");
  SandboxRun run = RunInSandbox("cd / && LSAN_OPTIONS=print_suppressions=0:suppressions=" DRAVIK_SOURCE_DIR
                                "/src/wizard/toolkit-leaks.supp " + Quote(distribution.Path("dravik-check")) + " " +
                                    Quote(distribution.Dir()),
                                options);
  EXPECT_EQ(run.out, distribution.Dir() +
                         "/Install.conf: warning: shellcheck could not check the commands (it was "
                         "ended by signal 11)\n7 files checked: no errors, 1 warning\n")
      << run.err;
  // Being unable to use shellcheck does not make the distribution faulty, so the run counts as one
  // with warnings only.
  EXPECT_EQ(run.status, 0);
}

}  // namespace
