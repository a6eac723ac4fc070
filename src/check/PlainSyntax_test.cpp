/*
 * Tests PlainlyWellFormed from two sides: lines it must vouch for and lines it must leave to the
 * shell. Because vouching stands in for a run of sh -n, a vouched line goes through
 * ShellSyntaxError as well, so sh itself is the judge. After the two fixed tables, LineMaker
 * builds random lines as a list of pieces, damages about half of them and joins the pieces. The
 * last test sends sh only the vouched ones, since false is an allowed answer for any line.
 */
#include "check/PlainSyntax.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "check/ShellSyntax.h"

namespace {

// Every line vouched for is one that sh -n accepts: the check then reports
// what it reported when every line went through sh -n.
void ExpectShellAccepts(const std::string& line) {
  EXPECT_EQ(ShellSyntaxError(line), std::nullopt) << "vouched for, but sh -n refuses: " << line;
}

TEST(PlainSyntaxTest, VouchesForTheLinesOfAnOrdinaryScript) {
  // Adjacent literals join into one line, as with the cp whose target stands in the next literal;
  // a comma forgotten between two entries would silently merge them and test neither.
  const std::vector<std::string> lines = {
      "rm -rf /var/backups/dravik-setup",
      "echo \"$DRAVIK_SETUP_RUN\" > /var/backups/dravik-setup/session",
      "if test -f /usr/bin/dravik; then cp -p /usr/bin/dravik /b/dravik; fi",
      "test -f /etc/dravik/dravik.conf || cp dravik.conf "
      "/etc/dravik/dravik.conf",
      "test \"$(cat /b/session 2>/dev/null)\" = \"${DRAVIK_SETUP_RUN:-unset}\" "
      "|| rm -rf /b",
      "if test -f a; then cp -p a b; else rm -f b; fi",
      "if test ! -f a && cmp -s c d; then rm -f d; fi",
      "for d in /usr/share/doc/dravik /etc/dravik; do if test -d \"$d\"; then "
      "rmdir \"$d\"; fi; done",
      "for d in a b; do :; done 2> ./stdout",
      "while false; do :; done",
      "until true; do sleep 1; done",
      "{ echo a; echo b; } > f",
      "(cd /tmp && ls) | wc -l",
      "! grep -q x f",
      "if true; then :; elif false; then :; else :; fi",
      "echo 'single $quoted' \\$ a\\ b",
      "x=1 y=\"$x\" env",
      "echo ${#HOME} ${1} ${x%.conf} ${y##*/} $? $$ $# $",
      "echo a >&2; echo b 2>&1 >> f; cat < f; cat <> f; echo c >| f",
      "sleep 1 &",
      "echo $(echo $(echo \"$(true)\"))",
      "x=1 then",
  };
  for (const std::string& line : lines) {
    EXPECT_TRUE(PlainlyWellFormed(line)) << line;
    ExpectShellAccepts(line);
    // CheckInstallScript checks each command alone and again with a capture appended, so a vouched
    // line must also bear a redirection after it: "sleep 1 &" becomes "sleep 1 & 2> ./stdout",
    // where the redirection is a command of its own.
    ExpectShellAccepts(line + " 2> ./stdout");
  }
}

TEST(PlainSyntaxTest, LeavesFaultsAndUnknownConstructsToTheShell) {
  const std::vector<std::string> lines = {
      // Faults.
      "echo \"unclosed",
      "echo 'unclosed",
      "if true; then",
      "fi",
      "echo $(",
      "echo ${a",
      "echo a &&",
      "echo a |",
      "echo >",
      "echo > 2> ./stdout",
      "echo &; echo",
      ";",
      "echo a; }",
      "{ }",
      "( )",
      "if true; then fi",
      "for 1x in a; do :; done",
      "for x in a b do :; done",
      "! ! true",
      "echo | ! cat",
      "echo a(b",
      "f()",
      "if true; then :; fi x",
      "echo a;;",
      "while :; do",
      "{ echo a }",
      // Well formed, but not of the plain grammar.
      "case x in x) ;; esac",
      "cat <<EOF",
      "echo `date`",
      "echo $((1+2))",
      "echo a # note",
      "echo a \\",
      "echo $'a'",
      "f() { :; }",
      "time ls",
      "[[ -f a ]]",
      "echo \xc3\xa1",
      "echo a\tb\x01",
      "echo $()",
      "in a",
      "for x; do :; done",
      "echo ${a:-$b}",
      "echo ${a!}",
      "",
  };
  // sh is not asked here: half of these lines are well formed, and false is right for them too.
  for (const std::string& line : lines) EXPECT_FALSE(PlainlyWellFormed(line)) << line;
}

// Random lines near the grammar: built from its pieces, then often damaged
// by a piece dropped or doubled. Whatever is vouched for, sh -n accepts.
class LineMaker {
 public:
  explicit LineMaker(unsigned seed) : random_(seed) {}

  std::string Line() {
    std::vector<std::string> pieces;
    List(pieces, 0);
    if (Chance(2)) {
      // List adds at least one piece, so `at` is always a valid index. Erasing the only piece
      // leaves an empty line, which is not vouched for.
      std::size_t at = Below(pieces.size());
      if (Chance(2)) {
        pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(at));
      } else {
        pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(at), Pick(kPieces));
      }
    }
    std::string line;
    // One time in eight the blank is left out, so pieces can fuse: "echo" and "a" become "echoa",
    // while ";" and "then" stay two tokens.
    for (const std::string& piece : pieces) line += (line.empty() || Chance(8) ? "" : " ") + piece;
    return line;
  }

 private:
  // Reserved words are in here because they are plain arguments after "echo"; if the "echo" is
  // dropped, "fi" comes to stand where a command begins.
  static inline const std::vector<std::string> kWords = {"echo",   "a",       "/usr/bin/x",
                                                         "\"$x\"", "'q r'",   "${x:-y}",
                                                         "${#x}",  "$(true)", "\"$(echo \"$y\")\"",
                                                         "x=1",    "-f",      "\\;",
                                                         "$1",     "fi",      "done",
                                                         "then",   "{",       "}",
                                                         "!"};
  static inline const std::vector<std::string> kPieces = {
      "if", "then", "fi", "else", "for", "in", "do", "done", "while", "{", "}",  "(", ")", ";",
      "&",  "&&",   "||", "|",    "!",   "\"", "'",  "$(",   "${",    ">", "2>", "<", "x"};

  bool Chance(unsigned in) { return Below(in) == 0; }
  // Plain modulo on mt19937, whose output the standard fixes, gives the same lines with every
  // standard library; the std distributions would not.
  std::size_t Below(std::size_t n) { return n == 0 ? 0 : random_() % n; }
  const std::string& Pick(const std::vector<std::string>& from) { return from[Below(from.size())]; }

  void Simple(std::vector<std::string>& out) {
    out.push_back(Chance(6) ? "x=1" : "echo");
    for (std::size_t i = Below(4); i > 0; --i) out.push_back(Pick(kWords));
    // In "2>&1 f" the f is one more argument, not a target.
    if (Chance(4))
      out.push_back(Pick(std::vector<std::string>{">", "2>", ">>", "<", "2>&1"}) + " f");
  }
  void List(std::vector<std::string>& out, int depth) {
    for (std::size_t i = 1 + Below(2); i > 0; --i) {
      Command(out, depth);
      if (Chance(3))
        out.push_back(Pick(std::vector<std::string>{"&&", "||", "|"})), Command(out, depth);
      // Two commands need a separator between them; the last gets one only one time in four.
      // Before the ";" that Command adds, it yields "; ;", a fault even without damage.
      if (i > 1 || Chance(4)) out.push_back(Chance(5) ? "&" : ";");
    }
  }
  void Command(std::vector<std::string>& out, int depth) {
    // Bounds the recursion: compounds open at depths 0 to 2, and at depth 3 only simple commands
    // are made.
    if (depth > 2) return Simple(out);
    switch (Below(7)) {
      case 0:
        out.push_back("if"), List(out, depth + 1), out.push_back(";"), out.push_back("then");
        List(out, depth + 1), out.push_back(";");
        if (Chance(2)) out.push_back("else"), List(out, depth + 1), out.push_back(";");
        out.push_back("fi");
        break;
      case 1:
        // "a b;" is one piece, so dropping it takes the separator along and "do" becomes a word of
        // the list.
        out.push_back("for"), out.push_back("v"), out.push_back("in"), out.push_back("a b;");
        out.push_back("do"), List(out, depth + 1), out.push_back(";"), out.push_back("done");
        break;
      case 2:
        out.push_back("{"), List(out, depth + 1), out.push_back(";"), out.push_back("}");
        break;
      case 3:
        out.push_back("("), List(out, depth + 1), out.push_back(")");
        break;
      case 4:
        out.push_back("!"), Simple(out);
        break;
      default:
        Simple(out);
    }
  }

  // Shared by all draws: adding or removing one changes the lines that follow, and with them the
  // counts the last test expects.
  std::mt19937 random_;
};

TEST(PlainSyntaxTest, WhatItVouchesForTheShellAccepts) {
  LineMaker maker(20261218);
  std::size_t vouched = 0, left = 0;
  for (int i = 0; i < 400; ++i) {
    std::string line = maker.Line();
    if (!PlainlyWellFormed(line)) {
      ++left;
      continue;
    }
    ++vouched;
    ExpectShellAccepts(line);
  }
  // Both kinds are met in numbers, or the comparison would say little.
  EXPECT_GT(vouched, 100u);
  // The two counts add up to 400, so together the bounds keep `vouched` between 101 and 299.
  EXPECT_GT(left, 100u);
}

}  // namespace
