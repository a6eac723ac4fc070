#include "check/Finding.h"

#include <gtest/gtest.h>

#include "check/ShellSyntax.h"
#include "check/Utf8.h"

namespace {

TEST(FindingTest, FormatsForEditorsAndTerminals) {
  Finding error{"Install.conf", 14, Severity::Error, "command line is 301 bytes"};
  Finding warning{"COPYING", 0, Severity::Warning, "empty"};
  EXPECT_EQ(FormatFinding(error, false), "Install.conf:14: error: command line is 301 bytes");
  EXPECT_EQ(FormatFinding(warning, false), "COPYING: warning: empty");
  EXPECT_EQ(FormatFinding(error, true),
            "Install.conf:14: \x1b[1;31merror\x1b[0m: command line is 301 bytes");
}

TEST(FindingTest, SummaryCountsErrorsWarningsAndFiles) {
  EXPECT_EQ(Summary({}), "0 errors, 0 warnings in 0 files");
  EXPECT_EQ(Summary({{"a", 1, Severity::Error, ""}}), "1 error, 0 warnings in 1 file");
  EXPECT_EQ(Summary({{"a", 1, Severity::Error, ""},
                     {"a", 2, Severity::Error, ""},
                     {"b", 0, Severity::Warning, ""},
                     {"c", 3, Severity::Warning, ""},
                     {"d", 3, Severity::Warning, ""}}),
            "2 errors, 3 warnings in 4 files");
}

TEST(FindingTest, QuotesTextsSafely) {
  EXPECT_EQ(Quoted("Tov\xc3\xa1" "bb >"), "\"Tov\xc3\xa1" "bb >\"");
  EXPECT_EQ(Quoted("El\xf5" "felt"), "\"El\\xf5felt\"");
  EXPECT_EQ(Quoted("a\tb\"c"), "\"a\\x09b\\\"c\"");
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

}  // namespace
