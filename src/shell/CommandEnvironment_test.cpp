#include "shell/CommandEnvironment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(CommandEnvironment, DropsWhatMakesAShellOrTheLoaderRunOtherCode) {
  struct Case {
    const char* entry;
    bool dropped;
  };
  const Case cases[] = {
      {"ENV=/home/eve/.rc", true},
      {"BASH_ENV=/home/eve/.rc", true},
      {"CDPATH=/", true},
      {"IFS=/", true},
      {"SHELLOPTS=xtrace", true},
      {"BASHOPTS=extglob", true},
      {"GLOBIGNORE=*", true},
      {"PS4=$(touch /tmp/x)", true},
      {"LD_PRELOAD=/home/eve/hook.so", true},
      {"LD_LIBRARY_PATH=/home/eve", true},
      {"LD_AUDIT=/home/eve/a.so", true},
      {"GCONV_PATH=/home/eve", true},
      {"LOCPATH=/home/eve", true},
      {"NLSPATH=/home/eve/%N", true},
      {"GLIBC_TUNABLES=glibc.malloc.check=3", true},
      {"PERL5LIB=/home/eve/perl", true},
      {"PERL5OPT=-Mevil", true},
      {"COLUMNS=10", true},
      {"LINES=5", true},
      {"PATH=/home/eve/bin:/usr/bin", true},
      {"BASH_FUNC_ls%%=() {  echo owned; }", true},
      {"ls=() { echo owned; }", true},
      {"no-equals-sign", true},
      {"=value", true},
      // kept as received
      {"LANG=hu_HU", false},
      {"LC_ALL=C.UTF-8", false},
      {"LC_CTYPE=hu_HU.ISO-8859-2", false},
      {"TERM=xterm", false},
      {"HOME=/root", false},
      {"DISPLAY=:0", false},
      {"LANGUAGE=hu", false},
      {"ENVIRONMENT=kept, only ENV itself goes", false},
      {"MY_LD_PRELOAD=only the prefix counts", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsDroppedFromCommands(c.entry), c.dropped) << c.entry;
}

TEST(CommandEnvironment, KeepsTheOrderAndEndsWithTheSystemsPath) {
  char lang[] = "LANG=C", preload[] = "LD_PRELOAD=x.so", path[] = "PATH=/tmp/evil",
       term[] = "TERM=vt100";
  char* received[] = {lang, preload, path, term, nullptr};
  EXPECT_EQ(CleanCommandEnvironment(received),
            (std::vector<std::string>{
                "LANG=C", "TERM=vt100",
                "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"}));
  EXPECT_EQ(CleanCommandEnvironment(nullptr),
            (std::vector<std::string>{
                "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"}));
}
