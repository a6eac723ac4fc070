#include "text/FillIn.h"

#include <gtest/gtest.h>

TEST(FillIn, PutsEachValueInItsPlace) {
  EXPECT_EQ(FillIn("Error: %1 holds %2.", {"/run/lock/x", "it"}), "Error: /run/lock/x holds it.");
  // Places in any order, twice, at the ends.
  EXPECT_EQ(FillIn("%2 %1 %2", {"a", "b"}), "b a b");
  // A value's own "%1" is not filled again.
  EXPECT_EQ(FillIn("[%1]", {"%1"}), "[%1]");
  // A place without a value, a percent sign that is none, a last "%".
  EXPECT_EQ(FillIn("25% of %3 %", {"a"}), "25% of %3 %");
  EXPECT_EQ(FillIn("%0 %a", {"x"}), "%0 %a");
}
