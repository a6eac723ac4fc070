// "--trial" before the front end's option, and "--diff" after it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/StartUp.h"

namespace {

// Gives a test the argc and argv that main would get: values_ owns the characters and pointers_
// leads into them, closed by a null. A copy's pointers would still lead into the first object's
// strings, so the tests use each object where it was made.
struct Arguments {
  explicit Arguments(std::vector<std::string> values) : values_(std::move(values)) {
    // Taken only once values_ has its final size: a short string can keep its characters inside
    // the string object, so a later growth of the vector would leave these pointers dangling.
    for (std::string& value : values_) pointers_.push_back(value.data());
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(values_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> values_;
  std::vector<char*> pointers_;
};

}  // namespace

TEST(TrialCommandLine, ReadsTheOptionAfterTrialAndDiff) {
  struct Case {
    std::vector<std::string> arguments;
    bool trial;
    FrontEnd frontEnd;
    bool english;
    bool diffs;
  };
  // The rows pin the order: "--trial" counts only as the first argument, so "-c --trial" is a
  // plain console run, and a second "--trial" hides the "-c" behind it. "--diff" counts right
  // after "--trial" or after its option, but not behind the stray "x".
  const Case cases[] = {
      {{"setup", "--trial"}, true, FrontEnd::Wizard, false, false},
      {{"setup", "--trial", "-c"}, true, FrontEnd::Console, false, false},
      {{"setup", "--trial", "--uninstall", "--diff"}, true, FrontEnd::Uninstall, false, true},
      {{"setup", "--trial", "--diff"}, true, FrontEnd::Wizard, false, true},
      {{"setup", "--trial", "-e", "--diff"}, true, FrontEnd::Wizard, true, true},
      {{"setup", "--trial", "--trial", "-c"}, true, FrontEnd::Wizard, false, false},
      {{"setup", "--trial", "-c", "x", "--diff"}, true, FrontEnd::Console, false, false},
      {{"setup", "-c", "--trial"}, false, FrontEnd::Console, false, false},
      {{"setup", "--Trial", "-c"}, false, FrontEnd::Wizard, false, false},
  };
  for (const Case& c : cases) {
    Arguments arguments(c.arguments);
    CommandLineChoice choice = ReadCommandLine(arguments.argc(), arguments.argv());
    SCOPED_TRACE(c.arguments.size() > 1 ? c.arguments[1] + " " + (c.arguments.size() > 2 ? c.arguments[2] : "") : "");
    EXPECT_EQ(choice.trial, c.trial);
    EXPECT_EQ(choice.frontEnd, c.frontEnd);
    EXPECT_EQ(choice.loadEnglish, c.english);
    EXPECT_EQ(choice.showDiffs, c.diffs);
  }
}

TEST(TrialCommandLine, DroppingTheTrialArgumentsLeavesARealRunsCommandLine) {
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{"setup", "--trial", "-e", "--diff", "x"}, {"setup", "-e", "x"}},
      {{"setup", "--trial", "--diff"}, {"setup"}},
      {{"setup", "--trial", "-c"}, {"setup", "-c"}},
      {{"setup", "--trial"}, {"setup"}},
  };
  for (const auto& [given, expected] : cases) {
    Arguments arguments(given);
    int argc = arguments.argc();
    char** argv = arguments.argv();
    // Shortens both in place: in the first row argc goes from 5 to 3 and "x" moves up behind "-e".
    DropTrialArguments(argc, argv);
    std::vector<std::string> left(argv, argv + argc);
    EXPECT_EQ(left, expected);
    // The closing null has to move up with the arguments, since exec finds the end of argv by it.
    EXPECT_EQ(argv[argc], nullptr);
  }
}
