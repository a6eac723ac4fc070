/*
 * Pins the 255-byte limit of ShortText, both at construction and when appending, where the excess
 * is cut from the end, and checks that arbitrary bytes survive.
 */
#include "text/ShortText.h"

#include <gtest/gtest.h>

#include <string>

TEST(ShortText, KeepsShortTextsAndCutsLongOnesAt255Bytes) {
  EXPECT_EQ(ShortText("abc").str(), "abc");
  EXPECT_EQ(ShortText(std::string(255, 'x')).size(), 255u);
  EXPECT_EQ(ShortText(std::string(256, 'x')).str(), std::string(255, 'x'));
  EXPECT_EQ(ShortText(std::string(1000, 'y')).size(), 255u);
}

TEST(ShortText, ConcatenationStopsAt255Bytes) {
  ShortText text(std::string(250, 'a'));
  text += "0123456789";
  EXPECT_EQ(text.str(), std::string(250, 'a') + "01234");
  EXPECT_EQ((ShortText(std::string(255, 'b')) + "more").size(), 255u);
  EXPECT_EQ((ShortText("ab") + "cd").str(), "abcd");
}

TEST(ShortText, BytesPassUnchanged) {
  // The explicit length keeps the zero byte and what follows it; without it the string would end
  // after \xff.
  std::string bytes("\xff\x00\xc5\x91\r", 5);
  EXPECT_EQ(ShortText(bytes).str(), bytes);
  EXPECT_EQ(ShortText().First(), '\0');
  EXPECT_EQ(ShortText("#x").First(), '#');
}
