#include "integrity/SumsFile.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kZeros(64, '0');
// SHA-256 of "abc", in both cases of hex digits.
const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kAbcUpper = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";

std::string Hex(const SumsEntry& entry) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : entry.digest) {
    hex.push_back(digits[byte >> 4]);
    hex.push_back(digits[byte & 15]);
  }
  return hex;
}

}  // namespace

TEST(ParseSha256Sums, ReadsTextAndBinaryLinesWithEveryLineEnd) {
  SumsList list = ParseSha256Sums(kAbc + "  Install.conf\n" + kAbcUpper + " *bin/dravik\r\n\n" +
                                  kZeros + "  name with  blanks \n" + kZeros + "  ./a..b...");
  ASSERT_TRUE(list.problem.empty()) << list.problem;
  ASSERT_EQ(list.entries.size(), 4u);
  EXPECT_EQ(list.entries[0].name, "Install.conf");
  EXPECT_EQ(Hex(list.entries[0]), kAbc);
  EXPECT_FALSE(list.entries[0].binary);
  EXPECT_EQ(list.entries[1].name, "bin/dravik");  // the CR belongs to the line end
  EXPECT_EQ(Hex(list.entries[1]), kAbc);
  EXPECT_TRUE(list.entries[1].binary);
  EXPECT_EQ(list.entries[2].name, "name with  blanks ");
  EXPECT_EQ(list.entries[3].name, "./a..b...");
}

TEST(ParseSha256Sums, EscapedLinesUnescapeTheName) {
  SumsList list = ParseSha256Sums("\\" + kZeros + "  back\\\\slash\\nline\\rfeed\n" + kZeros +
                                  "  plain\\nbackslash\n");
  ASSERT_TRUE(list.problem.empty()) << list.problem;
  ASSERT_EQ(list.entries.size(), 2u);
  EXPECT_EQ(list.entries[0].name, "back\\slash\nline\rfeed");
  // Without the leading backslash a backslash is part of the name.
  EXPECT_EQ(list.entries[1].name, "plain\\nbackslash");
}

TEST(ParseSha256Sums, EmptyContentAndBlankLinesListNothing) {
  EXPECT_TRUE(ParseSha256Sums("").entries.empty());
  SumsList blank = ParseSha256Sums("\n\r\n\n");
  EXPECT_TRUE(blank.problem.empty());
  EXPECT_TRUE(blank.entries.empty());
}

TEST(ParseSha256Sums, RefusesEveryOtherLine) {
  struct Case {
    const char* what;
    std::string line;
    const char* problem;  // a part of the problem text
  };
  const Case cases[] = {
      {"63 digits", kZeros.substr(1) + "  a", "not a line of the form"},
      {"65 digits", kZeros + "0  a", "not a line of the form"},
      {"a digit that is not hex", "g" + kZeros.substr(1) + "  a", "not a line of the form"},
      {"one blank only", kZeros + " a", "not a line of the form"},
      {"a tab", kZeros + "\t a", "not a line of the form"},
      {"a blank before the sum", " " + kZeros + "  a", "not a line of the form"},
      {"the tagged form", "SHA256 (a) = " + kZeros, "not a line of the form"},
      {"no name", kZeros + "  ", "not a line of the form"},
      {"blanks only", "   ", "not a line of the form"},
      {"a comment", "# " + kZeros + "  a", "not a line of the form"},
      {"an unknown escape", "\\" + kZeros + "  a\\tb", "backslash"},
      {"a backslash at the end", "\\" + kZeros + "  a\\", "backslash"},
      {"an escaped line without a sum", "\\  a", "not a line of the form"},
      {"a NUL byte", kZeros + "  a" + std::string(1, '\0') + "b", "NUL"},
      {"an absolute name", kZeros + "  /etc/shadow", "out of the distribution"},
      {"a parent", kZeros + "  ..", "out of the distribution"},
      {"a parent first", kZeros + "  ../dravik", "out of the distribution"},
      {"a parent inside", kZeros + "  bin/../../dravik", "out of the distribution"},
      {"a parent last", kZeros + "  bin/..", "out of the distribution"},
      {"an escaped absolute name", "\\" + kZeros + "  /x\\n", "out of the distribution"},
  };
  for (const Case& c : cases) {
    // The refused line is the third: a good line and a blank line come first.
    SumsList list = ParseSha256Sums(kAbc + "  good\n\n" + c.line + "\n" + kAbc + "  after\n");
    EXPECT_EQ(list.line, 3u) << c.what;
    EXPECT_NE(list.problem.find(c.problem), std::string::npos) << c.what << ": " << list.problem;
    EXPECT_TRUE(list.entries.empty()) << c.what;
  }
}
