/*
 * Feeds shell command lines to CopyCommandsOf as plain strings, flattens each copy found into one
 * line of text and compares the list with the expected one. No command is run, so the paths need
 * not exist. IsPlainRelativePath is checked apart, on single words.
 */
#include "script/CommandWords.h"

#include <gtest/gtest.h>

namespace {

struct CopyCase {
  std::string command;
  // For each copy found: "program sources... -> destinations..."
  std::vector<std::string> copies;
};

std::string Describe(const CopyCommand& copy) {
  std::string text = copy.program;
  for (const std::string& source : copy.sources) text += " " + source;
  text += " ->";
  // An empty target still adds its blank, hence the expected "cp a -> " with a trailing space.
  for (const std::string& placed : copy.Destinations()) text += " " + placed;
  return text;
}

TEST(CommandWordsTest, FindsCopiesTheirSourcesAndWhatTheyPutInPlace) {
  const CopyCase cases[] = {
      {"cp dravik /usr/bin/dravik", {"cp dravik -> /usr/bin/dravik"}},
      {"cp -p a b /usr/lib/x", {"cp a b -> /usr/lib/x/a /usr/lib/x/b"}},
      {"cp a /usr/share/doc/", {"cp a -> /usr/share/doc/a"}},
      {"test -f /etc/x || cp x.conf /etc/x 2> /dev/null", {"cp x.conf -> /etc/x"}},
      {"if test -d d; then cp 'my file' \"/opt/with space\"; fi", {"cp my file -> /opt/with space"}},
      {"install -m 0755 -o root bin/x /usr/bin/x", {"install bin/x -> /usr/bin/x"}},
      {"install -d /usr/share/x", {}},
      {"cp -t /usr/bin a b", {"cp a b -> /usr/bin/a /usr/bin/b"}},
      {"ln -s /usr/bin/x /usr/local/bin/x; ln x y", {"ln /usr/bin/x -> /usr/local/bin/x", "ln x -> y"}},
      {"/bin/cp a b && mv b c", {"cp a -> b"}},
      {"cp $SRC /usr/bin/x", {}},
      {"echo cp a b", {}},
      {"cp onlyone", {}},
      {"cp a\\ b c # cp d e", {"cp a b -> c"}},
      // Found by fuzz/check_script_fuzzer: an empty target is no directory,
      // and nothing is read past its end.
      {"cp a ''", {"cp a -> "}},
  };
  for (const CopyCase& c : cases) {
    std::vector<std::string> found;
    for (const CopyCommand& copy : CopyCommandsOf(c.command)) found.push_back(Describe(copy));
    // Order and count matter too: an empty list demands that no copy is found.
    EXPECT_EQ(found, c.copies) << c.command;
  }
}

TEST(CommandWordsTest, PlainRelativePaths) {
  EXPECT_TRUE(IsPlainRelativePath("dravik"));
  EXPECT_TRUE(IsPlainRelativePath("doc/COPYING"));
  // A leading dot passes, since only a first "/" or "-" and expansion characters rule a word out.
  EXPECT_TRUE(IsPlainRelativePath("./x"));
  EXPECT_FALSE(IsPlainRelativePath("/usr/bin/x"));
  EXPECT_FALSE(IsPlainRelativePath("$DIR/x"));
  EXPECT_FALSE(IsPlainRelativePath("*.conf"));
  EXPECT_FALSE(IsPlainRelativePath("~/x"));
  EXPECT_FALSE(IsPlainRelativePath(""));
}

}  // namespace
