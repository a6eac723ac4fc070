// The mnemonics that the wizard gives its controls' labels.
#include "wizard/Accessibility.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(WithMnemonic, EachLabelGetsAFreeLetterInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> labels;  // given their mnemonics in this order
    std::vector<std::string> marked;
  };
  const Case cases[] = {
      // The wizard's buttons: Finish first, which takes the place of the
      // other three; then each page's check boxes.
      {"English buttons", {"Finish", "< Back", "Next >", "Cancel", "Install the scripts"},
       {"_Finish", "< _Back", "_Next >", "_Cancel", "_Install the scripts"}},
      {"Hungarian buttons", {"Befejezés", "< Vissza", "Tovább >", "Mégse"},
       {"_Befejezés", "< _Vissza", "_Tovább >", "_Mégse"}},
      // Upper and lower case are one key; a taken letter passes to the next.
      {"taken letters", {"Next", "next step", "NEXT"}, {"_Next", "n_ext step", "NE_XT"}},
      // A letter outside ASCII is a key like any other.
      {"accented letter", {"Édes", "édes"}, {"_Édes", "é_des"}},
      // The text's own underscores are shown, not taken for marks.
      {"underscores", {"ip_up", "_x"}, {"_ip__up", "___x"}},
      // No free letter or digit: no mnemonic.
      {"nothing free", {"ab", "ab", "ab", "< >"}, {"_ab", "a_b", "ab", "< >"}},
      {"digits", {"<G13>", "<G14>"}, {"<_G13>", "<G_14>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::u32string taken;
    std::vector<std::string> marked;
    for (const std::string& label : c.labels) marked.push_back(WithMnemonic(label, taken).raw());
    EXPECT_EQ(marked, c.marked);
  }
}

}  // namespace
