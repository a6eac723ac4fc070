#include "app/StartUp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(MakeAbsolute, ResolvesRelativePathsAndDotComponents) {
  struct Case {
    std::string path, cwd, absolute;
  };
  const Case cases[] = {
      {"/opt/dravik/dravik-setup", "/tmp", "/opt/dravik/dravik-setup"},
      {"./dravik-setup", "/opt/dravik", "/opt/dravik/dravik-setup"},
      {"dravik-setup", "/opt/dravik", "/opt/dravik/dravik-setup"},
      {"../dist/./dravik-setup", "/opt/dravik/bin", "/opt/dravik/dist/dravik-setup"},
      {"/a//b/../../../c", "/", "/c"},
      {"dravik-setup", "/", "/dravik-setup"},
  };
  for (const Case& c : cases) EXPECT_EQ(MakeAbsolute(c.path, c.cwd), c.absolute) << c.path;
}

TEST(DirectoryOf, HasNoTrailingSlashExceptForTheRoot) {
  EXPECT_EQ(DirectoryOf("/opt/dravik/dravik-setup"), "/opt/dravik");
  EXPECT_EQ(DirectoryOf("/dravik-setup"), "/");
}

TEST(LocateProgramDir, IsTheDirectoryOfThisExecutable) {
  std::string dir = LocateProgramDir("ignored");
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir[0], '/');
  EXPECT_NE(dir.back(), '/');
}

TEST(LangValueFrom, TakesTheFirstEntryNamedExactlyLang) {
  std::vector<std::string> entries = {"LANGUAGE=hu", "XLANG=x", "LANG=hu_HU", "LANG=C"};
  std::vector<char*> environment;
  for (std::string& entry : entries) environment.push_back(entry.data());
  environment.push_back(nullptr);
  EXPECT_EQ(LangValueFrom(environment.data()), "hu_HU");
  char* none[] = {nullptr};
  EXPECT_TRUE(LangValueFrom(none).empty());
  std::string longValue = "LANG=" + std::string(300, 'l');
  char* longEnv[] = {longValue.data(), nullptr};
  EXPECT_EQ(LangValueFrom(longEnv).size(), 255u);
}

TEST(ReadCommandLine, MatchesOnlyTheWholeFirstArgument) {
  struct Case {
    std::vector<std::string> args;
    FrontEnd frontEnd;
    bool hungarian, english;
  };
  const Case cases[] = {
      {{}, FrontEnd::Wizard, false, false},
      {{"-c"}, FrontEnd::Console, false, false},
      {{"--console", "-e"}, FrontEnd::Console, false, false},
      {{"-u"}, FrontEnd::Uninstall, false, false},
      {{"--uninstall"}, FrontEnd::Uninstall, false, false},
      {{"-e", "-c"}, FrontEnd::Wizard, false, true},
      {{"--english"}, FrontEnd::Wizard, false, true},
      {{"-m"}, FrontEnd::Wizard, true, false},
      {{"--magyar", "-u"}, FrontEnd::Wizard, true, false},
      {{"--Console"}, FrontEnd::Wizard, false, false},
      {{"-C"}, FrontEnd::Wizard, false, false},
      {{"console"}, FrontEnd::Wizard, false, false},
      {{"-cx"}, FrontEnd::Wizard, false, false},
      {{""}, FrontEnd::Wizard, false, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"dravik-setup"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    CommandLineChoice choice = ReadCommandLine(static_cast<int>(args.size()), argv.data());
    std::string shown = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(choice.frontEnd, c.frontEnd) << shown;
    EXPECT_EQ(choice.loadHungarian, c.hungarian) << shown;
    EXPECT_EQ(choice.loadEnglish, c.english) << shown;
  }
}
