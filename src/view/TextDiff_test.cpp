/*
 * Holds UnifiedDiff against fixed strings and against the system's own diff program. For the
 * latter, GnuDiff runs diff on two temporary files and Body cuts the headers from our result, so
 * that only hunks are compared.
 */
#include "view/TextDiff.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "text/TestFiles.h"

namespace {

// What GNU diff -u writes for the two texts, without its two header lines.
std::string GnuDiff(const std::string& before, const std::string& after) {
  TempFile a(before), b(after);
  // The header lines hold temporary paths and file times, which could not match, so tail starts at
  // the third line.
  std::string command = "diff -u '" + a.Path() + "' '" + b.Path() + "' | tail -n +3";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
    ::pclose(pipe);
  }
  return out;
}

std::string Body(const std::string& diff) {
  // For an empty diff the inner find gives npos, npos + 1 wraps to 0, and the outer find fails as
  // well: the body is empty.
  std::size_t second = diff.find('\n', diff.find('\n') + 1);
  return second == std::string::npos ? "" : diff.substr(second + 1);
}

std::string Numbered(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

}  // namespace

TEST(TextDiff, EqualTextsGiveNoDiff) {
  EXPECT_EQ(UnifiedDiff("a\nb\n", "a\nb\n", "x", "y"), "");
  EXPECT_EQ(UnifiedDiff("", "", "x", "y"), "");
}

TEST(TextDiff, HeadersNameBothSides) {
  EXPECT_EQ(UnifiedDiff("a\n", "b\n", "/etc/x (before)", "/etc/x (after)"),
            "--- /etc/x (before)\n+++ /etc/x (after)\n@@ -1 +1 @@\n-a\n+b\n");
}

// Hunks, context, empty sides and missing final line feeds as diff -u has them.
TEST(TextDiff, MatchesGnuDiff) {
  const std::pair<std::string, std::string> cases[] = {
      {"one\ntwo\nthree\n", "one\nTWO\nthree\n"},
      {"", "new\nfile\n"},
      {"old\nfile\n", ""},
      {Numbered(1, 30), Numbered(1, 3) + "inserted\n" + Numbered(4, 25) + Numbered(27, 30)},
      {Numbered(1, 10), Numbered(1, 10) + "tail\n"},
      {Numbered(1, 10), "head\n" + Numbered(1, 10)},
      {"a\nb", "a\nb\n"},
      {"a\nb\n", "a\nc"},
      {Numbered(1, 20), Numbered(1, 5) + Numbered(7, 13) + "x\n" + Numbered(14, 20)},
  };
  for (const auto& [before, after] : cases) {
    SCOPED_TRACE(before + "=>\n" + after);
    EXPECT_EQ(Body(UnifiedDiff(before, after, "a", "b")), GnuDiff(before, after));
  }
}
