// The console writes its texts in the character set of the locale: the real
// dravik-setup runs under LANG=hu_HU inside the sandbox, where glibc's
// hu_HU locale (ISO-8859-2) is generated when a case needs it, and the bytes
// it writes are compared with the expected Latin-2 text.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Harness.h"

namespace {

// A Hungarian text in UTF-8, as the language file holds it, and the same
// text in ISO-8859-2, as a Latin-2 terminal must receive it.
struct HungarianText {
  std::string utf8;
  std::string latin2;
};

const std::map<int, HungarianText> kTexts = {
    // "–" (en dash) is not in ISO-8859-2: it is transliterated.
    {1, {"Telep\xc3\xadt\xc5\x91 \xe2\x80\x93 pr\xc3\xb3" "ba", "Telep\xedt\xf5 - pr\xf3" "ba"}},
    // Written by the prerequisite report.
    {3, {"El\xc5\x91" "felt\xc3\xa9telek:", "El\xf5" "felt\xe9telek:"}},
    {38, {"K\xc3\xa9rj\xc3\xbck, v\xc3\xa1rjon\xe2\x80\xa6 ", "K\xe9rj\xfck, v\xe1rjon... "}},
    {39, {"nincs el\xc5\x91z\xc5\x91 telep\xc3\xadt\xc3\xa9s.", "nincs el\xf5z\xf5 telep\xedt\xe9s."}},
    {49,
     {"\xc3\x81rv\xc3\xadzt\xc5\xb1r\xc5\x91 t\xc3\xbck\xc3\xb6rf\xc3\xbar\xc3\xb3g\xc3\xa9p",
      "\xc1rv\xedzt\xfbr\xf5 t\xfck\xf6rf\xfar\xf3g\xe9p"}},
    {50,
     {"\xc3\x81RV\xc3\x8dZT\xc5\xb0R\xc5\x90 T\xc3\x9cK\xc3\x96RF\xc3\x9aR\xc3\x93G\xc3\x89P",
      "\xc1RV\xcdZT\xdbR\xd5 T\xdcK\xd6RF\xdaR\xd3G\xc9P"}},
    {46, {"K\xc3\xa9sz; t\xc3\xb6rl\xc3\xa9s... ", "K\xe9sz; t\xf6rl\xe9s... "}},
    // Already ISO-8859-2, so not UTF-8: written as it stands everywhere.
    {44, {"k\xe9sz.", "k\xe9sz."}},
};


std::string MagyarFile() {
  std::string content = "# test texts\n[LToC]\n";
  for (int index = 1; index <= 59; ++index) {
    auto text = kTexts.find(index);
    content += (text != kTexts.end() ? text->second.utf8 : "<HC" + std::to_string(index) + ">");
    content += "\n";
  }
  content += "[LToG]\n";
  for (int index = 1; index <= 37; ++index) content += "<HG" + std::to_string(index) + ">\n";
  return content + "\n";
}

// The whole output of a declined installation without a previous one, with
// the texts in the form `Pick` takes from each HungarianText.
template <typename Pick>
std::string DeclinedTranscript(Pick pick) {
  auto text = [&](int index) {
    auto found = kTexts.find(index);
    return found != kTexts.end() ? pick(found->second) : "<HC" + std::to_string(index) + ">";
  };
  std::string out = text(1) + "\n\n" + text(3) + "\n";
  for (const char* label : kPrerequisiteConsoleLabels) out += label + text(4) + "\n";
  out += "\n" + text(38) + text(39) + "\n\n";
  out += text(49) + "\n" + text(50) + "\n\n" + text(51) + "\n\n";
  out += text(46) + text(44) + "\n\n";
  // The file has no appended texts: the declined installation's last line
  // is the installer's English one.
  out += "dravik was not installed; nothing was changed.\n";
  return out;
}

const std::string kGenerateLatin2Locale = "localedef -i hu_HU -f ISO-8859-2 hu_HU || exit 20; ";

struct CharsetCase {
  const char* name;
  std::string before;  // shell commands run in the sandbox before the installer
  std::vector<std::string> environment;
  std::vector<std::string> removals;
  bool latin2;  // whether the texts are expected in ISO-8859-2
};

TEST(ConsoleCharset, WritesTheTextsInTheLocalesCharacterSet) {
  const CharsetCase cases[] = {
      {"hu_HU generated: ISO-8859-2", kGenerateLatin2Locale, {"LANG=hu_HU"}, {}, true},
      {"hu_HU not installed: no conversion", "", {"LANG=hu_HU"}, {"/usr/lib/locale"}, false},
      {"LC_ALL chooses a UTF-8 character set over LANG's", kGenerateLatin2Locale,
       {"LANG=hu_HU", "LC_ALL=C.UTF-8"}, {}, false},
  };
  for (const CharsetCase& c : cases) {
    SCOPED_TRACE(c.name);
    Distribution dist;
    dist.Write("magyar.lng", MagyarFile());
    dist.Write("Install.conf", "[Install]\ntrue\n\n[CleanUp]\ntrue\n\n");
    SandboxOptions options;
    options.workingDir = dist.Dir();
    options.environment = c.environment;
    options.removals = c.removals;
    options.input = "n";
    SandboxRun run = RunInSandbox(c.before + "./dravik-setup -c", options);
    ASSERT_EQ(run.status, 0) << run.err;
    std::string expected =
        c.latin2 ? DeclinedTranscript([](const HungarianText& t) { return t.latin2; })
                 : DeclinedTranscript([](const HungarianText& t) { return t.utf8; });
    EXPECT_EQ(run.out, expected);
  }
}

// The shipped Hungarian texts on a Latin-2 terminal: the title arrives in
// ISO-8859-2, and no UTF-8 lead byte of a Hungarian letter (0xc3 for "á",
// 0xc5 for "ő") reaches the terminal.
TEST(ConsoleCharset, TheSampleTextsReachALatin2TerminalInLatin2) {
  Distribution dist;
  SandboxOptions options;
  options.workingDir = dist.Dir();
  options.environment = {"LANG=hu_HU"};
  options.input = "n";
  SandboxRun run = RunInSandbox(kGenerateLatin2Locale + "./dravik-setup -c", options);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("dravik 1.0 telep\xedt\xf5 ", 0), 0u) << run.out;
  EXPECT_EQ(run.out.find_first_of("\xc3\xc5"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("K\xe9rj\xfck"), std::string::npos) << run.out;
}

}  // namespace
