#include "app/ToolkitEnvironment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The toolkit that root's wizard loads reads the locale, the terminal and
// the time zone from the same entries as the commands, and drops the same
// values; what the display needs is kept beside them.
TEST(ToolkitEnvironment, DropsTheValuesThatCommandsDoNotGet) {
  char language[] = "LANGUAGE=../../../../home/alice/cat", locale[] = "LC_ALL=/home/alice/locale",
       zone[] = "TZ=/home/alice/fifo", term[] = "TERM=%n", lang[] = "LANG=hu_HU.UTF-8",
       display[] = "DISPLAY=:0", modules[] = "GTK_MODULES=/home/alice/evil.so";
  char* received[] = {language, locale, zone, term, lang, display, modules, nullptr};
  EXPECT_EQ(ToolkitEnvironment(received, std::string("/root")),
            (std::vector<std::string>{"LANG=hu_HU.UTF-8", "HOME=/root",
                                      "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                                      "DISPLAY=:0"}));
}
