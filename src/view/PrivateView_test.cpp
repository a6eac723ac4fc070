/*
 * Checks two functions that work on plain values, so no view is opened and the tests need no root:
 * how two machine states become phrases, and which strings pass as a memory size.
 */
#include "view/PrivateView.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(PrivateView, MachineChangesNameModulesAndASetClock) {
  MachineState before;
  before.modules = {"ext4", "overlay"};
  before.clockOffset = 1000;
  struct Case {
    const char* name;
    std::vector<std::string> modules;  // after
    long clockOffset;                  // after
    std::vector<std::string> changes;
  };
  // Offsets are measured against the 1000 in `before`: -2600 is 3600 lower, hence "back by 3600
  // seconds". The vectors are compared in order, so loaded modules must come before unloaded ones.
  const std::vector<Case> cases = {
      {"nothing", {"ext4", "overlay"}, 1000, {}},
      // The clocks are read one after the other: one second is no setting.
      {"a second", {"ext4", "overlay"}, 1001, {}},
      {"a second back", {"ext4", "overlay"}, 999, {}},
      {"forward", {"ext4", "overlay"}, 1002, {"the clock set forward by 2 seconds"}},
      {"back", {"ext4", "overlay"}, -2600, {"the clock set back by 3600 seconds"}},
      {"loaded and unloaded",
       {"ext4", "ppp_generic", "slhc"},
       1000,
       {"kernel module ppp_generic loaded", "kernel module slhc loaded", "kernel module overlay unloaded"}},
  };
  for (const Case& c : cases) {
    MachineState after;
    after.modules.insert(c.modules.begin(), c.modules.end());
    after.clockOffset = c.clockOffset;
    EXPECT_EQ(MachineChanges(before, after), c.changes) << c.name;
  }
}

TEST(PrivateView, MemorySizes) {
  for (const char* size : {"512m", "2g", "25%", "1024", "64k", "3G"}) EXPECT_TRUE(IsMemorySize(size)) << size;
  // Rejected here: no digits, more than one suffix letter, a sign, a fraction, a space, and a
  // suffix before the digits.
  for (const char* size : {"", "m", "12mb", "-1", "1.5g", "25 %", "g2"}) EXPECT_FALSE(IsMemorySize(size)) << size;
}
