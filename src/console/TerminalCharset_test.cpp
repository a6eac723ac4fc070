/*
 * Checks each step that decides how a console text is written: the UTF-8 check, the conversion
 * through iconv, and the lookup of the locale's character set. Convert relies on the check, so
 * malformed input must come back byte for byte. The locale tests change LC_ALL and LC_CTYPE, which
 * the whole process shares, so they run in a fixture that restores them.
 */
#include "console/TerminalCharset.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

struct Utf8Case {
  const char* name;
  std::string text;
  bool valid;
};

TEST(IsValidUtf8, AcceptsWellFormedTextOnly) {
  // The overlong, surrogate and above-limit cases from three bytes up consist of a good lead and
  // good continuation bytes, so only the range test on the second byte refuses them. C0 and F5
  // already fail as lead bytes.
  const Utf8Case cases[] = {
      {"empty", "", true},
      {"ASCII", "Setup - dial-up\n", true},
      {"two-byte letters", "K\xc3\xa9rj\xc3\xbck, v\xc3\xa1rjon", true},
      {"three-byte euro sign", "\xe2\x82\xac", true},
      {"four-byte character", "\xf0\x9f\x93\x9e", true},
      {"highest code point", "\xf4\x8f\xbf\xbf", true},
      {"Latin-2 byte", "K\xe9rj\xfck", false},
      {"stray continuation byte", "a\x80", false},
      {"sequence cut at the end", "ok \xc3", false},
      {"sequence cut by ASCII", "\xe2\x82x", false},
      {"overlong two-byte slash", "\xc0\xaf", false},
      {"overlong three-byte slash", "\xe0\x80\xaf", false},
      {"overlong four-byte", "\xf0\x80\x80\xaf", false},
      {"surrogate", "\xed\xa0\x80", false},
      {"above U+10FFFF", "\xf4\x90\x80\x80", false},
      {"lead byte F5", "\xf5\x80\x80\x80", false},
  };
  for (const Utf8Case& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.name;
}

TEST(CharsetConverter, ConvertsUtf8IntoLatin2) {
  CharsetConverter converter("ISO-8859-2");
  ASSERT_TRUE(converter.Usable());
  EXPECT_EQ(
      converter.Convert("K\xc3\xa9rj\xc3\xbck, v\xc3\xa1rjon... \xc5\x91\xc5\xb1\xc5\x90\xc5\xb0"),
      "K\xe9rj\xfck, v\xe1rjon... \xf5\xfb\xd5\xdb");
  EXPECT_EQ(converter.Convert(""), "");
}

TEST(CharsetConverter, WritesTextThatIsNotUtf8Unchanged) {
  CharsetConverter converter("ISO-8859-2");
  // Already Latin-2, as a language file written for such a terminal holds it.
  const std::string latin2 = "Telep\xedt\xf5 \xe9s \xfb";
  // The byte ED announces a three-byte sequence, but "t" follows it, so the check fails and iconv
  // is never called.
  EXPECT_EQ(converter.Convert(latin2), latin2);
  // One bad byte keeps the whole text as it is, valid letters included.
  const std::string mixed = "v\xc3\xa1rjon \xff";
  EXPECT_EQ(converter.Convert(mixed), mixed);
}

TEST(CharsetConverter, TransliteratesWhatTheTargetLacks) {
  CharsetConverter ascii("ANSI_X3.4-1968");
  ASSERT_TRUE(ascii.Usable());
  // The euro sign has an ASCII spelling; the CJK character has none and
  // becomes "?", and the text goes on after it.
  EXPECT_EQ(ascii.Convert("\xe2\x82\xac 5, \xe4\xb8\xad."), "EUR 5, ?.");
}

TEST(CharsetConverter, ConvertsTextsLongerThanItsBuffer) {
  CharsetConverter converter("ISO-8859-2");
  std::string text;
  // 1400 bytes in give 700 out, more than the converter's 256-byte buffer: iconv fills it twice,
  // stopping with E2BIG, then writes the last 188. Treating E2BIG as an unconvertible character
  // would put "?" into the result.
  for (int i = 0; i < 700; ++i) text += "\xc5\x91";
  EXPECT_EQ(converter.Convert(text), std::string(700, '\xf5'));
}

TEST(CharsetConverter, AnUnknownCharacterSetConvertsNothing) {
  CharsetConverter converter("NO-SUCH-CHARSET-42");
  EXPECT_FALSE(converter.Usable());
  EXPECT_EQ(converter.Convert("v\xc3\xa1rjon"), "v\xc3\xa1rjon");
}

TEST(NeedsConversion, OnlyForAKnownSetOtherThanUtf8) {
  EXPECT_FALSE(NeedsConversion("UTF-8"));
  // Case, "-" and "_" are ignored, so both spellings reduce to "utf8".
  EXPECT_FALSE(NeedsConversion("utf8"));
  EXPECT_FALSE(NeedsConversion(""));
  EXPECT_TRUE(NeedsConversion("ISO-8859-2"));
  EXPECT_TRUE(NeedsConversion("ANSI_X3.4-1968"));
}

// Sets LC_ALL for one case and puts the process's LC_CTYPE and environment
// back afterwards.
class LocaleFromEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("LC_ALL");
    // Copied, because a later setenv may invalidate the pointer from getenv.
    if (old != nullptr) saved_ = old;
  }
  void TearDown() override {
    // An LC_ALL that was unset is removed again, not left behind as an empty variable.
    if (saved_) {
      ::setenv("LC_ALL", saved_->c_str(), 1);
    } else {
      ::unsetenv("LC_ALL");
    }
    std::setlocale(LC_CTYPE, "C");
  }
  std::optional<std::string> saved_;
};

TEST_F(LocaleFromEnvironment, NamesTheCharacterSetOfAnInstalledLocale) {
  ::setenv("LC_ALL", "C", 1);
  EXPECT_EQ(TerminalCharsetFromLocale(), "ANSI_X3.4-1968");
  ::setenv("LC_ALL", "C.UTF-8", 1);
  EXPECT_EQ(TerminalCharsetFromLocale(), "UTF-8");
  // A null locale only queries the setting.
  EXPECT_EQ(std::string(std::setlocale(LC_NUMERIC, nullptr)), "C") << "only LC_CTYPE is set";
}

TEST_F(LocaleFromEnvironment, ALocaleThatIsNotInstalledMeansNoConversion) {
  ::setenv("LC_ALL", "xx_NOWHERE.ISO-8859-2", 1);
  std::string charset = TerminalCharsetFromLocale();
  EXPECT_EQ(charset, "");
  EXPECT_FALSE(NeedsConversion(charset));
}

}  // namespace
