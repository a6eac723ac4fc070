#include "shell/CommandEnvironment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(CommandEnvironment, PassesOnlyTheAllowList) {
  struct Case {
    const char* entry;
    bool kept;
  };
  const Case cases[] = {
      // the allow-list
      {"LANG=hu_HU", true},
      {"LANGUAGE=hu", true},
      {"LC_ALL=C.UTF-8", true},
      {"LC_CTYPE=hu_HU.ISO-8859-2", true},
      {"TERM=xterm", true},
      {"HOME=/root", true},
      {"USER=root", true},
      {"LOGNAME=root", true},
      {"TZ=Europe/Budapest", true},
      // what makes a shell, the loader or an interpreter run other code
      {"ENV=/home/eve/.rc", false},
      {"BASH_ENV=/home/eve/.rc", false},
      {"LD_PRELOAD=/home/eve/hook.so", false},
      {"PYTHONUSERBASE=/home/eve/.py", false},
      {"OPENSSL_CONF=/home/eve/openssl.cnf", false},
      {"LUA_INIT=@/home/eve/init.lua", false},
      {"NODE_PATH=/home/eve/node", false},
      {"JAVA_TOOL_OPTIONS=-javaagent:/home/eve/a.jar", false},
      {"APT_CONFIG=/home/eve/apt.conf", false},
      {"WGETRC=/home/eve/.wgetrc", false},
      {"GIT_CONFIG_GLOBAL=/home/eve/.gitconfig", false},
      {"PHPRC=/home/eve", false},
      {"PATH=/home/eve/bin:/usr/bin", false},
      {"COLUMNS=10", false},
      {"DISPLAY=:0", false},
      {"BASH_FUNC_ls%%=() {  echo owned; }", false},
      // a kept name does not keep a function, a prefix or a look-alike
      {"TERM=() { echo owned; }", false},
      {"LC_=x", false},
      {"LANGX=hu", false},
      {"MY_LANG=hu", false},
      {"HOME", false},
      {"=value", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsKeptForCommands(c.entry), c.kept) << c.entry;
}

TEST(CommandEnvironment, KeepsTheOrderTheFirstOfANameAndEndsWithTheSystemsPath) {
  char lang[] = "LANG=C", preload[] = "LD_PRELOAD=x.so", path[] = "PATH=/tmp/evil",
       term[] = "TERM=vt100", again[] = "LANG=hu_HU", home[] = "HOME=/home/eve";
  char* received[] = {lang, preload, path, term, again, home, nullptr};
  const std::string systemPath = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  EXPECT_EQ(CleanCommandEnvironment(received),
            (std::vector<std::string>{"LANG=C", "TERM=vt100", "HOME=/home/eve", systemPath}));
  // As root, root's own home, whether or not the caller named one.
  EXPECT_EQ(CleanCommandEnvironment(received, std::string("/root")),
            (std::vector<std::string>{"LANG=C", "TERM=vt100", "HOME=/root", systemPath}));
  EXPECT_EQ(CleanCommandEnvironment(nullptr, std::string("/root")),
            (std::vector<std::string>{"HOME=/root", systemPath}));
  EXPECT_EQ(CleanCommandEnvironment(nullptr), (std::vector<std::string>{systemPath}));
}
