/*
 * Checks the path functions on fixed strings, LocateProgramDir on the running test program itself,
 * and LangValueFrom on hand-built environments that end in a null pointer.
 */
#include "app/StartUp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(MakeAbsolute, ResolvesRelativePathsAndDotComponents) {
  struct Case {
    std::string path, cwd, absolute;
  };
  // In the fifth row the three ".." drop b, then a, then nothing, which leaves /c.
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
  // Holds only while the test program lies below the root directory, not directly in it.
  EXPECT_NE(dir.back(), '/');
}

TEST(LangValueFrom, TakesTheFirstEntryNamedExactlyLang) {
  std::vector<std::string> entries = {"LANGUAGE=hu", "XLANG=x", "LANG=hu_HU", "LANG=C"};
  std::vector<char*> environment;
  // The pointers lead into the strings of entries, which must stay unchanged while they are used.
  for (std::string& entry : entries) environment.push_back(entry.data());
  environment.push_back(nullptr);
  EXPECT_EQ(LangValueFrom(environment.data()), "hu_HU");
  char* none[] = {nullptr};
  EXPECT_TRUE(LangValueFrom(none).empty());
  // Of the 300 characters, 255 come through.
  std::string longValue = "LANG=" + std::string(300, 'l');
  char* longEnv[] = {longValue.data(), nullptr};
  EXPECT_EQ(LangValueFrom(longEnv).size(), 255u);
}
