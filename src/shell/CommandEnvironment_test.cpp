#include "shell/CommandEnvironment.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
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

// The values of the kept names, as sudo checks them: the caller's files
// never become root's message catalogue, locale, terminal description or
// time zone. One row (at least) per rule.
TEST(CommandEnvironment, DropsValuesThatNameTheCallersFiles) {
  struct Case {
    std::string entry;
    bool kept;
  };
  const std::string longZone(PATH_MAX - 1, 'A');
  const Case cases[] = {
      // a '/' in a locale name or a terminal type: a path
      {"LANGUAGE=../../../../home/alice/cat", false},
      {"LANG=/home/alice/locale", false},
      {"LC_MESSAGES=hu_HU/../../../home/alice", false},
      {"TERM=/home/alice/terminfo/x/xterm", false},
      // a '%' in them
      {"LANG=hu_HU%n", false},
      {"LC_ALL=%s%s%s", false},
      {"TERM=xterm%n", false},
      // what they hold otherwise
      {"LANGUAGE=hu:en_GB:en", true},
      {"LC_TIME=hu_HU.UTF-8@euro", true},
      {"TERM=xterm-256color", true},
      // a time zone: a name, a rule or a file of the zone directory
      {"TZ=Europe/Budapest", true},
      {"TZ=CET-1CEST,M3.5.0,M10.5.0/3", true},
      {"TZ=:Europe/Budapest", true},
      {"TZ=/usr/share/zoneinfo/Europe/Budapest", true},
      {"TZ=:/usr/share/zoneinfo/UTC", true},
      {"TZ=", true},
      // an absolute path elsewhere, with or without the ':'
      {"TZ=/home/alice/fifo", false},
      {"TZ=:/home/alice/fifo", false},
      {"TZ=/usr/share/zoneinfo-alice/UTC", false},
      {"TZ=/usr/share/zoneinfo", false},
      // a ".." component anywhere; dots within a name are no component
      {"TZ=../../../../home/alice/fifo", false},
      {"TZ=Europe/../../../../home/alice/fifo", false},
      {"TZ=/usr/share/zoneinfo/../../../home/alice/fifo", false},
      {"TZ=:Europe/..", false},
      {"TZ=..", false},
      {"TZ=Europe/..Budapest", true},
      {"TZ=Europe/Buda..", true},
      // white space and what is not printable ASCII
      {"TZ=Europe/Budapest x", false},
      {"TZ=UTC\t", false},
      {"TZ=UTC\x01", false},
      {"TZ=UTC\x7f", false},
      {"TZ=Europe/Z\xc3\xbcrich", false},
      // bounded: shorter than PATH_MAX
      {"TZ=" + longZone, true},
      {"TZ=" + longZone + "A", false},
      {"TZ=:" + longZone, true},
      // names that carry no path for the C library pass whatever they hold
      {"HOME=/home/alice", true},
      {"USER=alice%n", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsKeptForCommands(c.entry), c.kept) << c.entry;
}

// Root's own process reads its locale from these entries too, and the C
// library its locales and conversion modules from its search paths: the
// refused values and the paths are removed from it, the others stay.
TEST(CommandEnvironment, RootsOwnEnvironmentLosesTheRefusedValues) {
  const std::pair<const char*, const char*> set[] = {
      {"LANGUAGE", "../../../../home/alice/cat"}, {"LC_CTYPE", "/home/alice/locale"},
      {"TZ", "/home/alice/fifo"},                 {"TERM", "xterm%n"},
      {"LANG", "hu_HU.UTF-8"},                    {"DRAVIK_TEST_OTHER", "/home/alice"},
      {"GCONV_PATH", "/home/alice/gconv"},        {"LOCPATH", "/home/alice/locales"},
      {"NLSPATH", "/home/alice/%N"},              {"TZDIR", "/home/alice/zones"}};
  // This process's own values, put back at the end.
  std::vector<std::pair<std::string, std::optional<std::string>>> before;
  for (const auto& [name, value] : set) {
    const char* old = std::getenv(name);
    before.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ASSERT_EQ(::setenv(name, value, 1), 0);
  }
  CleanRootsOwnEnvironment(environ);
  for (const char* name : {"LANGUAGE", "LC_CTYPE", "TZ", "TERM", "GCONV_PATH", "LOCPATH", "NLSPATH", "TZDIR"}) {
    EXPECT_EQ(std::getenv(name), nullptr) << name;
  }
  EXPECT_STREQ(std::getenv("LANG"), "hu_HU.UTF-8");
  // Not the commands' business: left to CleanCommandEnvironment.
  EXPECT_STREQ(std::getenv("DRAVIK_TEST_OTHER"), "/home/alice");
  for (const auto& [name, value] : before) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}
