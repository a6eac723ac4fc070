// The command line: getopt_long with every option written in full.
#include <gtest/gtest.h>

#include <algorithm>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "app/CommandLine.h"

namespace {

// Checks the command-line reader by running tables of argument lists through ReadCommandLine and
// comparing the fields of the choice, or the error text, with what each row expects. Arguments
// turns a row into the argc and argv a main function would get: it owns the strings and hands out
// writable pointers to them. A fresh one is built for each reading, because DropTrialArguments
// rewrites the pointer array in place. The last tests compare the option table with the README and
// check the argument list left once the trial options are dropped.
struct Arguments {
  explicit Arguments(std::vector<std::string> values) : values_(std::move(values)) {
    // Runs after values_ has its final size, so the pointers stay good for the object's life;
    // data() gives the writable, null-terminated characters that argv needs.
    for (std::string& value : values_) pointers_.push_back(value.data());
    // The closing null of a real argv. It is also the slot DropTrialArguments writes to when
    // nothing was dropped and argc stays the same.
    pointers_.push_back(nullptr);
  }
  // Counts the strings, not the pointers: {"setup", "-c"} gives 2 although pointers_ holds 3
  // elements.
  int argc() const { return static_cast<int>(values_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  // Must not grow or be edited after construction, since pointers_ refers to the characters held
  // here.
  std::vector<std::string> values_;
  // Points into this object's values_. A copied Arguments would still point at the strings of the
  // one it was copied from, so the tests build each in place and never copy it.
  std::vector<char*> pointers_;
};

}  // namespace

// What each readable command line chooses.
TEST(CommandLine, ReadsEveryOptionInAnyOrder) {
  struct Case {
    std::vector<std::string> arguments;
    FrontEnd frontEnd;
    // The rows fill these by position, English before Hungarian, while CommandLineChoice declares
    // its two language flags the other way round.
    bool english, hungarian, trial, diffs;
  };
  // Two rows lean on getopt's own rules. "-cm" is one argument holding two options, so it counts
  // as both -c and -m. A lone "--" ends the options and is itself stepped over, which leaves no
  // argument to refuse, and the choice keeps its defaults.
  const Case cases[] = {
      {{"setup"}, FrontEnd::Wizard, false, false, false, false},
      {{"setup", "-c"}, FrontEnd::Console, false, false, false, false},
      {{"setup", "--console"}, FrontEnd::Console, false, false, false, false},
      {{"setup", "-u"}, FrontEnd::Uninstall, false, false, false, false},
      {{"setup", "--uninstall"}, FrontEnd::Uninstall, false, false, false, false},
      {{"setup", "-e"}, FrontEnd::Wizard, true, false, false, false},
      {{"setup", "--english"}, FrontEnd::Wizard, true, false, false, false},
      {{"setup", "-m"}, FrontEnd::Wizard, false, true, false, false},
      {{"setup", "--magyar"}, FrontEnd::Wizard, false, true, false, false},
      {{"setup", "--trial"}, FrontEnd::Wizard, false, false, true, false},
      {{"setup", "--trial", "-c"}, FrontEnd::Console, false, false, true, false},
      {{"setup", "-c", "--trial"}, FrontEnd::Console, false, false, true, false},
      {{"setup", "--trial", "--uninstall", "--diff"}, FrontEnd::Uninstall, false, false, true, true},
      {{"setup", "--diff", "--trial", "-m"}, FrontEnd::Wizard, false, true, true, true},
      // A language beside a console front end, in either order.
      {{"setup", "-c", "-m"}, FrontEnd::Console, false, true, false, false},
      {{"setup", "-m", "-c"}, FrontEnd::Console, false, true, false, false},
      {{"setup", "-cm"}, FrontEnd::Console, false, true, false, false},
      {{"setup", "--uninstall", "--english"}, FrontEnd::Uninstall, true, false, false, false},
      {{"setup", "-e", "-u"}, FrontEnd::Uninstall, true, false, false, false},
      {{"setup", "-u", "-m", "--trial"}, FrontEnd::Uninstall, false, true, true, false},
      {{"setup", "--", }, FrontEnd::Wizard, false, false, false, false},
  };
  for (const Case& c : cases) {
    Arguments arguments(c.arguments);
    CommandLineChoice choice = ReadCommandLine(arguments.argc(), arguments.argv());
    std::string trace;
    // The whole line is joined for the trace because the first row has only the program name, so
    // there is no arguments[1] to show as the other tests do.
    for (const std::string& argument : c.arguments) trace += argument + " ";
    SCOPED_TRACE(trace);
    EXPECT_EQ(choice.error, "");
    EXPECT_EQ(choice.frontEnd, c.frontEnd);
    EXPECT_EQ(choice.loadEnglish, c.english);
    EXPECT_EQ(choice.loadHungarian, c.hungarian);
    EXPECT_EQ(choice.trial, c.trial);
    EXPECT_EQ(choice.showDiffs, c.diffs);
    // No row asks for help or the version, so these are checked here for every row instead of
    // taking a column each.
    EXPECT_FALSE(choice.help || choice.version);
  }
}

// Each unreadable command line gets one line naming what is wrong, and the
// usage.
TEST(CommandLine, RefusesWhatItDoesNotKnowInOneLine) {
  // The second string is only the middle of the message, without the "dravik-setup: " before it
  // and the full stop after it. Only the first problem found is kept: in "--trial -c x --diff" the
  // scan stops at "x", so --diff is never read and "x" is what gets named. In "-cx" the -c is
  // accepted and the message names just "-x". Even "--ip-scripts=no", which asks for the default,
  // is refused without --yes, because answers are counted whatever their value.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"setup", "--consol"}, "unknown option \"--consol\""},
      {{"setup", "--foo"}, "unknown option \"--foo\""},
      {{"setup", "--tri", "-c"}, "unknown option \"--tri\""},
      {{"setup", "--help=x"}, "unknown option \"--help=x\""},
      {{"setup", "-x"}, "unknown option \"-x\""},
      {{"setup", "-cx"}, "unknown option \"-x\""},
      {{"setup", "--Trial", "-c"}, "unknown option \"--Trial\""},
      {{"setup", "--Console"}, "unknown option \"--Console\""},
      {{"setup", "-C"}, "unknown option \"-C\""},
      {{"setup", "console"}, "unexpected argument \"console\""},
      {{"setup", ""}, "unexpected argument \"\""},
      {{"setup", "-c", "now"}, "unexpected argument \"now\""},
      {{"setup", "install"}, "unexpected argument \"install\""},
      {{"setup", "-"}, "unexpected argument \"-\""},
      {{"setup", "--", "-c"}, "unexpected argument \"-c\""},
      {{"setup", "--trial", "-c", "x", "--diff"}, "unexpected argument \"x\""},
      {{"setup", "-c", "-u"}, "only one of -c and -u can be given"},
      {{"setup", "-uc", "-m"}, "only one of -c and -u can be given"},
      {{"setup", "-e", "--magyar"}, "only one of -e and -m can be given"},
      {{"setup", "-c", "-m", "-e"}, "only one of -e and -m can be given"},
      {{"setup", "--recover", "-m"}, "--recover stands alone"},
      {{"setup", "-c", "--diff"}, "--diff goes with --trial"},
      {{"setup", "--help", "--foo"}, "unknown option \"--foo\""},
      {{"setup", "--transaction", "--no-transaction", "-c"},
       "only one of --transaction and --no-transaction can be given"},
      {{"setup", "--recover", "-c"}, "--recover stands alone"},
      {{"setup", "--trial", "--recover"}, "--recover stands alone"},
      {{"setup", "--recover", "--no-transaction"}, "--recover stands alone"},
      {{"setup", "--recover=1"}, "unknown option \"--recover=1\""},
      {{"setup", "--recov"}, "unknown option \"--recov\""},
      {{"setup", "--set-user-id=yes", "-c"}, "--set-user-id and --ip-scripts go with --yes"},
      {{"setup", "--ip-scripts=no"}, "--set-user-id and --ip-scripts go with --yes"},
      {{"setup", "--yes", "--set-user-id=maybe"}, "--set-user-id takes yes or no, not \"maybe\""},
      {{"setup", "--yes", "--ip-scripts=YES"}, "--ip-scripts takes yes or no, not \"YES\""},
      {{"setup", "--yes", "--ip-scripts="}, "--ip-scripts takes yes or no, not \"\""},
      {{"setup", "--yes", "--set-user-id"}, "option \"--set-user-id\" needs a value"},
      {{"setup", "--yes=1"}, "unknown option \"--yes=1\""},
      {{"setup", "--recover", "--yes"}, "--recover stands alone"},
      {{"setup", "--report-file=report.json"}, "--report-file needs an absolute file name, not \"report.json\""},
      {{"setup", "--report-file="}, "--report-file needs an absolute file name, not \"\""},
  };
  for (const auto& [given, problem] : cases) {
    Arguments arguments(given);
    CommandLineChoice choice = ReadCommandLine(arguments.argc(), arguments.argv());
    // The whole text is compared, usage included. The pointer to --help is spelled out because its
    // constant is private to CommandLine.cpp, so a change of wording there has to be made here
    // too.
    EXPECT_EQ(choice.error, "dravik-setup: " + problem + ".\n" + UsageLine() +
                                "\ndravik-setup --help lists every option.")
        << given[1];
    // Every line fits an 80-column terminal, the quoted argument's too.
    std::size_t start = 0;
    // With 14 characters of "dravik-setup: " in front and a full stop behind, a problem text in
    // this table can be at most 64 characters long.
    while (start < choice.error.size()) {
      // The last line has no line end, so find gives npos there and min turns it into the text's
      // size; start then passes the size and the loop ends.
      std::size_t end = std::min(choice.error.find('\n', start), choice.error.size());
      EXPECT_LE(end - start, 79u) << choice.error.substr(start, end - start);
      start = end + 1;
    }
  }
}

// An unattended run: the console (or the uninstaller) with the answers to
// the setup questions, no when not given.
TEST(CommandLine, ReadsTheUnattendedAnswers) {
  struct Case {
    std::vector<std::string> arguments;
    FrontEnd frontEnd;
    bool setUserId, ipScripts;
  };
  // The checks between options run after the whole scan, so --ip-scripts may come before --yes.
  // --yes picks the console only when neither -c nor -u was given. A repeated answer overwrites
  // the earlier one: set-user-id=yes followed by =no ends as no. In the last row "yes" is a
  // separate argument, taken as the option's value and not refused as a stray word.
  const Case cases[] = {
      {{"setup", "--yes"}, FrontEnd::Console, false, false},
      {{"setup", "--yes", "-c"}, FrontEnd::Console, false, false},
      {{"setup", "-u", "--yes"}, FrontEnd::Uninstall, false, false},
      {{"setup", "--yes", "--set-user-id=yes"}, FrontEnd::Console, true, false},
      {{"setup", "--ip-scripts=yes", "--yes", "-m"}, FrontEnd::Console, false, true},
      {{"setup", "--yes", "--set-user-id=yes", "--ip-scripts=no", "--set-user-id=no"}, FrontEnd::Console, false, false},
      {{"setup", "--trial", "--yes", "--ip-scripts", "yes"}, FrontEnd::Console, false, true},
  };
  for (const Case& c : cases) {
    Arguments arguments(c.arguments);
    CommandLineChoice choice = ReadCommandLine(arguments.argc(), arguments.argv());
    SCOPED_TRACE(c.arguments[1]);
    EXPECT_EQ(choice.error, "");
    EXPECT_TRUE(choice.yes);
    EXPECT_EQ(choice.frontEnd, c.frontEnd);
    EXPECT_EQ(choice.setUserId, c.setUserId);
    EXPECT_EQ(choice.ipScripts, c.ipScripts);
  }
  // The console by itself still asks its questions; only --yes turns them off.
  Arguments plain({"setup", "-c"});
  EXPECT_FALSE(ReadCommandLine(plain.argc(), plain.argv()).yes);
}

// --report=json only where nothing is asked: beside --yes, -u or --recover.
TEST(CommandLine, ReadsTheJsonReportWhereNothingIsAsked) {
  // An empty second string means the line must be accepted. A trial alone does not count as a run
  // without questions, so --trial needs --yes beside it as well. "--repor=json" could begin either
  // --report or --report-file, and is refused as unknown like any other shortened name.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"setup", "--yes", "--report=json"}, ""},
      {{"setup", "--report=json", "-u"}, ""},
      {{"setup", "--recover", "--report=json"}, ""},
      {{"setup", "--trial", "--yes", "--report=json"}, ""},
      {{"setup", "--report=json"}, "--report=json goes with --yes, -u, --recover or --status"},
      {{"setup", "-c", "--report=json"}, "--report=json goes with --yes, -u, --recover or --status"},
      {{"setup", "--trial", "--report=json"}, "--report=json goes with --yes, -u, --recover or --status"},
      {{"setup", "--yes", "--report=xml"}, "--report takes json, not \"xml\""},
      {{"setup", "--yes", "--report=JSON"}, "--report takes json, not \"JSON\""},
      {{"setup", "--yes", "--report"}, "option \"--report\" needs a value"},
      {{"setup", "--yes", "--repor=json"}, "unknown option \"--repor=json\""},
  };
  for (const auto& [given, problem] : cases) {
    Arguments arguments(given);
    CommandLineChoice choice = ReadCommandLine(arguments.argc(), arguments.argv());
    // First and last argument together tell the rows apart, since several begin with the same
    // "--yes".
    SCOPED_TRACE(given[1] + " " + given.back());
    if (problem.empty()) {
      EXPECT_EQ(choice.error, "");
      EXPECT_TRUE(choice.reportJson);
    } else {
      // Only the first line is compared; the usage and the pointer below it are covered by the
      // test of refused command lines.
      EXPECT_EQ(choice.error.substr(0, choice.error.find('\n')), "dravik-setup: " + problem + ".");
    }
  }
}

// --status asks nothing and changes nothing: it takes a language and the
// reports, and nothing that would run an installation.
TEST(CommandLine, ReadsTheStatusQuestionAloneOrWithALanguageAndAReport) {
  // A language passes here although --recover refuses one, because the rule for --status does not
  // count language options. For "--status --recover" the message is the one about --status: the
  // rule for --recover is checked first but does not look at --status.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"setup", "--status"}, ""},
      {{"setup", "-m", "--status"}, ""},
      {{"setup", "--status", "--report=json"}, ""},
      {{"setup", "--status", "--report-file=/tmp/r.jsonl"}, ""},
      {{"setup", "--status", "-c"}, "--status stands alone, or beside -e or -m and the reports"},
      {{"setup", "-u", "--status"}, "--status stands alone, or beside -e or -m and the reports"},
      {{"setup", "--status", "--yes"}, "--status stands alone, or beside -e or -m and the reports"},
      {{"setup", "--trial", "--status"}, "--status stands alone, or beside -e or -m and the reports"},
      {{"setup", "--status", "--transaction"}, "--status stands alone, or beside -e or -m and the reports"},
      {{"setup", "--status", "--recover"}, "--status stands alone, or beside -e or -m and the reports"},
      {{"setup", "--statu"}, "unknown option \"--statu\""},
  };
  for (const auto& [given, problem] : cases) {
    Arguments arguments(given);
    CommandLineChoice choice = ReadCommandLine(arguments.argc(), arguments.argv());
    SCOPED_TRACE(given[1] + " " + given.back());
    if (problem.empty()) {
      EXPECT_EQ(choice.error, "");
      EXPECT_TRUE(choice.status);
    } else {
      EXPECT_EQ(choice.error.substr(0, choice.error.find('\n')), "dravik-setup: " + problem + ".");
    }
  }
}

// Whether the lists run as transactions, and the recovery run.
TEST(CommandLine, ReadsTheTransactionOptions) {
  struct Case {
    std::vector<std::string> arguments;
    bool transaction, noTransaction, recover;
    FrontEnd frontEnd;
  };
  // The last row is a state of its own: with neither option given both flags stay false, which is
  // not the same as --no-transaction. --recover leaves the front end at its default, Wizard, so a
  // caller has to look at recover before frontEnd.
  const Case cases[] = {
      {{"setup", "--transaction", "-c"}, true, false, false, FrontEnd::Console},
      {{"setup", "-c", "--transaction"}, true, false, false, FrontEnd::Console},
      {{"setup", "--transaction"}, true, false, false, FrontEnd::Wizard},
      {{"setup", "--no-transaction", "-u"}, false, true, false, FrontEnd::Uninstall},
      {{"setup", "--recover"}, false, false, true, FrontEnd::Wizard},
      {{"setup", "-c"}, false, false, false, FrontEnd::Console},
  };
  for (const Case& c : cases) {
    Arguments arguments(c.arguments);
    CommandLineChoice choice = ReadCommandLine(arguments.argc(), arguments.argv());
    SCOPED_TRACE(c.arguments[1]);
    EXPECT_EQ(choice.error, "");
    EXPECT_EQ(choice.transaction, c.transaction);
    EXPECT_EQ(choice.noTransaction, c.noTransaction);
    EXPECT_EQ(choice.recover, c.recover);
    EXPECT_EQ(choice.frontEnd, c.frontEnd);
  }
}

// The reader only sets the flag and goes on reading the other options; giving help or the version
// precedence is left to the caller.
TEST(CommandLine, HelpAndVersionStandWithOtherOptions) {
  for (const std::vector<std::string>& given : std::vector<std::vector<std::string>>{
           {"setup", "-h"}, {"setup", "--help"}, {"setup", "-c", "--help"}, {"setup", "--trial", "-h"}}) {
    Arguments arguments(given);
    CommandLineChoice choice = ReadCommandLine(arguments.argc(), arguments.argv());
    // Every row ends with its help option, so the last argument is enough to name the row.
    EXPECT_TRUE(choice.help) << given.back();
    EXPECT_EQ(choice.error, "");
  }
  Arguments version({"setup", "-m", "--version"});
  EXPECT_TRUE(ReadCommandLine(version.argc(), version.argv()).version);
}

// The command line is read twice in one process (the trial's front end
// reads it again); the second reading starts afresh.
TEST(CommandLine, ASecondReadingStartsAfresh) {
  // The order matters. This reading leaves getopt's global optind at 2, which equals the next
  // argc; if ReadCommandLine did not set it back to 0, the second scan would skip "-u" and the
  // front end would stay Wizard.
  Arguments bad({"setup", "-cx"});
  EXPECT_NE(ReadCommandLine(bad.argc(), bad.argv()).error, "");
  Arguments good({"setup", "-u"});
  CommandLineChoice choice = ReadCommandLine(good.argc(), good.argv());
  EXPECT_EQ(choice.error, "");
  EXPECT_EQ(choice.frontEnd, FrontEnd::Uninstall);
}

// The README's command-line section is the one list of the options: every
// option the installer reads is in it.
TEST(CommandLine, TheReadmeListsEveryOption) {
  std::ifstream in(std::string(DRAVIK_SOURCE_DIR) + "/README.md");
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration. If the file cannot be opened the string is empty, and the ASSERT below ends the
  // test.
  std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = readme.find("\n## Command line\n");
  // Has to stop the test, not just record a failure, because substr with npos as its start would
  // throw.
  ASSERT_NE(start, std::string::npos);
  // Runs to the next second-level heading; a "###" heading does not end it. If this is the
  // README's last section, find gives npos and the oversized length makes substr take the rest.
  std::string section = readme.substr(start, readme.find("\n## ", start + 1) - start);
  for (const std::string& spelling : OptionSpellings()) {
    std::size_t comma = spelling.find(", ");
    // Turns the spelling into the README's form: "-c, --console" has its comma at 2 and becomes
    // "-c | --console", searched for as "dravik-setup -c | --console". An option with no short
    // form, such as "--trial", is used unchanged.
    std::string written = comma == std::string::npos ? spelling
                                                     : spelling.substr(0, comma) + " | " + spelling.substr(comma + 2);
    EXPECT_NE(section.find("dravik-setup " + written), std::string::npos) << written;
  }
}

TEST(CommandLine, DroppingTheTrialArgumentsLeavesARealRunsCommandLine) {
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{"setup", "--trial", "-e", "--diff"}, {"setup", "-e"}},
      {{"setup", "-c", "--diff", "--trial"}, {"setup", "-c"}},
      {{"setup", "--trial", "--diff"}, {"setup"}},
      {{"setup", "--trial", "-c"}, {"setup", "-c"}},
      {{"setup", "--trial"}, {"setup"}},
  };
  for (const auto& [given, expected] : cases) {
    Arguments arguments(given);
    // A variable of its own, because DropTrialArguments takes argc by reference and lowers it;
    // arguments.argc() keeps giving the old count. For "setup --trial -e --diff", "-e" moves from
    // place 2 to 1, argc goes from 4 to 2 and argv[2] becomes null.
    int argc = arguments.argc();
    char** argv = arguments.argv();
    DropTrialArguments(argc, argv);
    // Copied into strings so that the comparison is of the text and not of the pointers.
    std::vector<std::string> left(argv, argv + argc);
    EXPECT_EQ(left, expected);
    // The shortened list must end in a null at its new length, as code that walks argv without
    // argc relies on it.
    EXPECT_EQ(argv[argc], nullptr);
  }
}
