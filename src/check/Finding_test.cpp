#include "check/Finding.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>

#include "check/ShellSyntax.h"
#include "text/Utf8.h"

namespace {

TEST(FindingTest, FormatsForEditorsAndTerminals) {
  Finding error{"Install.conf", 14, Severity::Error, "command line is 301 bytes"};
  Finding warning{"COPYING", 0, Severity::Warning, "empty"};
  EXPECT_EQ(FormatFinding(error, false), "Install.conf:14: error: command line is 301 bytes");
  EXPECT_EQ(FormatFinding(warning, false), "COPYING: warning: empty");
  EXPECT_EQ(FormatFinding(error, true),
            "Install.conf:14: \x1b[1;31merror\x1b[0m: command line is 301 bytes");
}

TEST(FindingTest, SummarySaysWhatWasChecked) {
  EXPECT_EQ(Summary(7, {}), "7 files checked: no errors, no warnings");
  EXPECT_EQ(Summary(0, {}), "0 files checked: no errors, no warnings");
  EXPECT_EQ(Summary(1, {{"a", 1, Severity::Error, ""}}), "1 file checked: 1 error, no warnings");
  EXPECT_EQ(Summary(4, {{"a", 1, Severity::Error, ""},
                        {"a", 2, Severity::Error, ""},
                        {"b", 0, Severity::Warning, ""},
                        {"c", 3, Severity::Warning, ""},
                        {"d", 3, Severity::Warning, ""}}),
            "4 files checked: 2 errors, 3 warnings");
}

// Header findings lead their file's report; files keep the order in which
// they were first named; within a rank, lines in order, line 0 first.
TEST(FindingTest, ReportOrderPutsHeaderFindingsFirst) {
  std::vector<Finding> made = {
      {"Install.conf", 0, Severity::Warning, "no [UnInstall] section", Rank::Other},
      {"english.lng", 9, Severity::Error, "text missing", Rank::Other},
      {"Install.conf", 12, Severity::Warning, "backup without restore", Rank::Other},
      {"Install.conf", 40, Severity::Warning, "[Uninstall] is not a header", Rank::Header},
      {"english.lng", 30, Severity::Error, "no [LToG] line", Rank::Header},
      {"Install.conf", 35, Severity::Warning, "[Restor] is not a header", Rank::Header},
  };
  std::vector<std::string> order;
  for (const Finding& finding : InReportOrder(made)) order.push_back(finding.message);
  EXPECT_EQ(order, (std::vector<std::string>{"[Restor] is not a header", "[Uninstall] is not a header",
                                             "no [UnInstall] section", "backup without restore",
                                             "no [LToG] line", "text missing"}));
}

// However many findings a file makes, a bounded number is kept; warnings
// never hide an error; the one that tells of the rest is an error when one of
// them is, and comes last.
TEST(FindingTest, KeepsABoundedNumberOfFindingsAFile) {
  Findings findings;
  for (std::size_t line = 1; line <= Findings::kMaxPerFile + 5; ++line) findings.Warning("a", line, "w");
  findings.Warning("b", 1, "w");
  std::vector<Finding> report = InReportOrder(findings.List());
  ASSERT_EQ(report.size(), Findings::kMaxPerFile + 2);
  EXPECT_EQ(FormatFinding(report[Findings::kMaxPerFile], false),
            "a: warning: and 5 more findings in this file, not shown");
  EXPECT_EQ(report.back().file, "b");
  // An error after the warnings that filled the file's share is shown.
  findings.Error("a", 0, "e");
  report = InReportOrder(findings.List());
  ASSERT_EQ(report.size(), Findings::kMaxPerFile + 3);
  EXPECT_EQ(FormatFinding(report[0], false), "a: error: e");
  EXPECT_EQ(findings.Count(Severity::Error), 1u);
  // Errors past their own share make the telling finding an error.
  for (std::size_t line = 1; line <= Findings::kMaxPerFile; ++line) findings.Error("a", line, "e");
  report = InReportOrder(findings.List());
  ASSERT_EQ(report.size(), 2 * Findings::kMaxPerFile + 2);
  EXPECT_EQ(FormatFinding(report[2 * Findings::kMaxPerFile], false),
            "a: error: and 6 more findings in this file, not shown");
  // Why the installer would refuse the file is shown however many other
  // errors came before it.
  findings.Refusal("a", 900, "r");
  report = InReportOrder(findings.List());
  ASSERT_EQ(report.size(), 2 * Findings::kMaxPerFile + 3);
  EXPECT_EQ(FormatFinding(report[2 * Findings::kMaxPerFile], false), "a:900: error: r");
  EXPECT_EQ(FormatFinding(report[2 * Findings::kMaxPerFile + 1], false),
            "a: error: and 6 more findings in this file, not shown");
}

// Nothing read from a distribution reaches the terminal as something that
// acts on it: a name or text full of escape sequences is shown, not obeyed.
// Findings made in a Recorder and taken by a list read as if that list had
// been told them itself, past the bounds of a file too: the same findings,
// the same hidden ones and the same files checked. The script's findings
// come first (a.conf, over its bounds), then those of a part done beside.
TEST(FindingTest, RecordedFindingsReadAsIfMadeInTheList) {
  struct Told {
    const char* file;
    int kind;  // 0 refusal, 1 error, 2 warning
    std::size_t count;
  };
  const std::vector<Told> first = {{"a.conf", 0, 3}, {"a.conf", 2, 150}, {"a.conf", 1, 2}};
  const std::vector<Told> later = {{"b.lng", 2, 5},   {"a.conf", 2, 120}, {"b.lng", 1, 260},
                                   {"a.conf", 1, 1},  {"c.txt", 2, 450},  {"a.conf", 0, 199},
                                   {"b.lng", 2, 300}, {"a.conf", 0, 2},   {"c.txt", 1, 1}};
  std::size_t line = 0;
  auto tell = [&line](Findings& findings, const std::vector<Told>& told) {
    for (const Told& run : told) {
      for (std::size_t i = 0; i < run.count; ++i) {
        std::string message = "finding " + std::to_string(++line);
        if (run.kind == 0) findings.Refusal(run.file, line, message);
        if (run.kind == 1) findings.Error(run.file, line, message);
        if (run.kind == 2) findings.Warning(run.file, line, message);
      }
      findings.Checked(run.file);
    }
  };
  Findings direct;
  tell(direct, first);
  tell(direct, later);
  line = 0;
  Findings taking, recorder = Findings::Recorder();
  tell(taking, first);
  tell(recorder, later);
  EXPECT_TRUE(recorder.List().empty());
  taking.Take(recorder);
  EXPECT_EQ(taking.List(), direct.List());
  EXPECT_EQ(taking.FilesChecked(), direct.FilesChecked());
  // The bounds were met: each file has findings hidden.
  std::size_t tails = 0;
  for (const Finding& finding : direct.List()) tails += finding.message.rfind("and ", 0) == 0;
  EXPECT_EQ(tails, 3u);
}

// A read that failed in the part of the check done beside the others ends
// the check as one that failed in the list itself, and the first failure is
// the one named.
TEST(FindingTest, AReadFailedBesideTheOthersIsTaken) {
  struct Case {
    const char* inList;      // failed before the recorder is taken, or ""
    const char* inRecorder;  // failed in the recorder, or ""
    const char* named;       // what the check names, or "" for none
  };
  const Case cases[] = {
      {"", "magyar.lng", "magyar.lng"},
      {"Install.conf", "magyar.lng", "Install.conf"},
      {"Install.conf", "", "Install.conf"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    Findings list, recorder = Findings::Recorder();
    if (*c.inList) list.ReadFailed(c.inList);
    if (*c.inRecorder) recorder.ReadFailed(c.inRecorder);
    list.Take(recorder);
    EXPECT_EQ(list.ReadFailure().value_or(""), c.named) << c.inList << " / " << c.inRecorder;
  }
}

TEST(FindingTest, EscapesWhatCouldActOnATerminal) {
  struct Case {
    std::string text, escaped;
  } cases[] = {
      {"Tov\xc3\xa1" "bb \xe2\x80\x9cok\xe2\x80\x9d", "Tov\xc3\xa1" "bb \xe2\x80\x9cok\xe2\x80\x9d"},
      {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},                 // C0: clear the screen
      {"a\nb\rc\td", "a\\x0ab\\x0dc\\x09d"},                 // a second line, a return
      {"x\x7fy", "x\\x7fy"},                                 // DEL
      {"\xc2\x9b" "2J", "\\xc2\\x9b2J"},                     // C1 CSI, as UTF-8
      {"\xc2\xa0" "nbsp", "\xc2\xa0" "nbsp"},                // U+00A0 is no control
      {"\x9b" "2J", "\\x9b2J"},                              // C1 CSI as a bare byte
      {"El\xf5" "felt", "El\\xf5felt"},                      // Latin-1
      {"abc\xe2\x80\xae" "fdp.exe", "abc\\xe2\\x80\\xaefdp.exe"},  // right-to-left override
      {"\xe2\x81\xa6" "x", "\\xe2\\x81\\xa6x"},              // left-to-right isolate
      {"a\\x1b", "a\\x1b"},                                  // a backslash stays in messages
  };
  for (const Case& one : cases) EXPECT_EQ(Escaped(one.text), one.escaped) << one.escaped;
  EXPECT_EQ(Escaped("a\\x1b", true), "a\\\\x1b");

  // The whole line, file name and message, stays one line of plain text.
  Finding hostile{"\x1b[2J\x1b[H\n0 errors, 0 warnings\n", 3, Severity::Warning,
                  "shellcheck: \x1b]0;title\x07 \xc2\x9b" "31m"};
  EXPECT_EQ(FormatFinding(hostile, false),
            "\\x1b[2J\\x1b[H\\x0a0 errors, 0 warnings\\x0a:3: warning: shellcheck: "
            "\\x1b]0;title\\x07 \\xc2\\x9b31m");
}

TEST(FindingTest, QuotesTextsSafely) {
  EXPECT_EQ(Quoted("Tov\xc3\xa1" "bb >"), "\"Tov\xc3\xa1" "bb >\"");
  EXPECT_EQ(Quoted("El\xf5" "felt"), "\"El\\xf5felt\"");
  EXPECT_EQ(Quoted("a\tb\"c\\d"), "\"a\\x09b\\\"c\\\\d\"");
  EXPECT_EQ(Quoted("\xc2\x85"), "\"\\xc2\\x85\"");
  EXPECT_EQ(Quoted(std::string(50, 'x'), 10), "\"" + std::string(10, 'x') + "...\"");
}

TEST(Utf8Test, ValidityAndColumns) {
  EXPECT_EQ(FirstNonUtf8Byte("plain"), std::string_view::npos);
  EXPECT_EQ(FirstNonUtf8Byte("\xc3\xa1rv\xc3\xadzt\xc5\xb1r\xc5\x91"), std::string_view::npos);
  EXPECT_EQ(FirstNonUtf8Byte("ab\xe9z"), 2u);            // Latin-1
  EXPECT_EQ(FirstNonUtf8Byte("ab\xc5"), 2u);             // cut short
  EXPECT_EQ(FirstNonUtf8Byte("\xc0\xaf"), 0u);           // overlong
  EXPECT_EQ(FirstNonUtf8Byte("\xed\xa0\x80"), 0u);       // surrogate
  EXPECT_EQ(TerminalColumns("\xc3\xa1rv\xc3\xadzt\xc5\xb1r\xc5\x91"), 9u);
  EXPECT_EQ(TerminalColumns("e\xcc\x81"), 1u);           // e and a combining accent
  EXPECT_EQ(TerminalColumns("ab\xe9z"), 4u);             // not UTF-8: one a byte
}

TEST(ShellSyntaxTest, ReadsCommandsWithoutRunningThem) {
  EXPECT_EQ(ShellSyntaxError("cp a b && chmod 755 b"), std::nullopt);
  EXPECT_EQ(ShellSyntaxError("if true; then echo x; fi 2> ./stdout"), std::nullopt);
  EXPECT_EQ(ShellSyntaxError("if true; then echo x"),
            "Syntax error: end of file unexpected (expecting \"fi\")");
  EXPECT_EQ(ShellSyntaxError("echo 'unclosed"), "Syntax error: Unterminated quoted string");
  char name[] = "/tmp/dravik-check-ran.XXXXXX";
  ASSERT_TRUE(::mkdtemp(name));
  std::string marker = std::string(name) + "/ran";
  EXPECT_EQ(ShellSyntaxError("touch " + marker), std::nullopt);
  EXPECT_NE(::access(marker.c_str(), F_OK), 0);
  ::rmdir(name);
}

// All lines read by one shell get the answers that sh -n gives each line
// alone: the same verdict, in the same words, whatever an earlier line
// leaves open; and none of them runs.
TEST(ShellSyntaxTest, OneShellForAllAnswersAsShDashNForEach) {
  char name[] = "/tmp/dravik-check-ran.XXXXXX";
  ASSERT_TRUE(::mkdtemp(name));
  std::string marker = std::string(name) + "/ran";
  const std::vector<std::string> lines = {
      "cp a b && chmod 755 b",
      "echo \"unclosed",
      "echo 'unclosed",
      "echo `unclosed",
      "if true; then",
      "fi",
      "echo $(",
      "echo ${a",
      "echo a &&",
      ";;",
      "case x in",
      "echo >",
      "echo > 2> ./stdout",
      "cat <<",
      "cat <<EOF",
      "echo a \\",
      "for x in a b",
      "echo $((1+",
      "echo &; echo",
      "x=`echo \"`",
      "echo $(echo \")\")",
      "case x in x) ;; esac 2> ./stdout",
      "touch " + marker,
      "touch " + marker + " 2> ./stdout",
      "echo \"$(touch " + marker + ")\"",
      "set +n; touch " + marker,
      "",
      "# a comment",
  };
  std::vector<std::optional<std::string>> together = ShellSyntaxErrors(lines);
  ASSERT_EQ(together.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(together[i], ShellSyntaxError(lines[i])) << lines[i];
  }
  EXPECT_EQ(together[0], std::nullopt);
  EXPECT_EQ(together[4], "Syntax error: end of file unexpected (expecting \"fi\")");
  EXPECT_EQ(together[5], "Syntax error: \"fi\" unexpected");
  EXPECT_NE(::access(marker.c_str(), F_OK), 0);
  ::rmdir(name);
  EXPECT_TRUE(ShellSyntaxErrors({}).empty());
}

// The tools that read the commands run from the root directory with a
// plain environment, and within a time and a memory limit.
TEST(ShellSyntaxTest, ToolsRunNeutrallyAndWithinLimits) {
  LimitedRun where = RunLimited({"/bin/sh", "-c", "pwd; env | sort"}, "");
  EXPECT_EQ(where.output, "/\nLC_ALL=C.UTF-8\nPATH=/usr/local/bin:/usr/bin:/bin\nPWD=/\n");
  EXPECT_EQ(where.status, 0);

  // Past its time the program is killed, and with it what it started.
  auto started = std::chrono::steady_clock::now();
  LimitedRun slow = RunLimited({"/bin/sh", "-c", "sleep 60 & sleep 60"}, "", {1, 1ull << 30});
  EXPECT_TRUE(slow.timedOut);
  EXPECT_EQ(slow.signal, SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

  // 20 MB of text does not fit in 12 MB of address space, where a small
  // command does; it fits in 1 GB.
  const std::string hungry = "x=$(head -c 20000000 /dev/zero | tr '\\0' a); echo ${#x}";
  LimitedRun small = RunLimited({"/bin/sh", "-c", hungry}, "", {20, 12ull << 20});
  EXPECT_NE(small.output, "20000000\n");
  EXPECT_FALSE(small.status == 0 && small.signal == 0);
  EXPECT_EQ(RunLimited({"/bin/sh", "-c", "echo small"}, "", {20, 12ull << 20}).output, "small\n");
  LimitedRun large = RunLimited({"/bin/sh", "-c", hungry}, "", {20, 1ull << 30});
  EXPECT_EQ(large.output, "20000000\n");

  // Input larger than a pipe holds, read back while it is still being written.
  std::string input(1 << 20, 'y');
  LimitedRun cat = RunLimited({"/bin/cat"}, input);
  EXPECT_EQ(cat.output.size(), input.size());
  EXPECT_FALSE(RunLimited({"/nonexistent/tool"}, "").status == 0);
}

}  // namespace
