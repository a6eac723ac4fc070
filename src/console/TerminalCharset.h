// The console writes its texts in the terminal's character set. Language
// files are UTF-8; when the locale's character set is another one, every text
// that is valid UTF-8 is converted on its way out, and a character that the
// terminal's set lacks is transliterated ("ő" becomes "o" on an ASCII
// terminal). A text that is not valid UTF-8 was written for one terminal
// character set in particular, as older language files were, and is written
// unchanged.
#pragma once

#include <iconv.h>

#include <string>
#include <string_view>

// Whether `text` is well-formed UTF-8: no stray continuation bytes, no cut
// sequences, no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);

// Converts UTF-8 texts into one character set through iconv.
class CharsetConverter {
 public:
  // A converter into `charset` (an iconv name such as "ISO-8859-2"); it is
  // not usable when iconv does not know the set.
  explicit CharsetConverter(const std::string& charset);
  ~CharsetConverter();
  CharsetConverter(const CharsetConverter&) = delete;
  CharsetConverter& operator=(const CharsetConverter&) = delete;

  bool Usable() const { return descriptor_ != kNoDescriptor; }

  // `text` in the target set when it is valid UTF-8 and the converter is
  // usable; otherwise `text` unchanged. A character that neither converts nor
  // transliterates becomes "?".
  std::string Convert(std::string_view text) const;

 private:
  static inline const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);
  iconv_t descriptor_;
};

// Sets LC_CTYPE (and only that category) from the environment and returns the
// character set of that locale, as nl_langinfo(CODESET) names it. Empty when
// the locale that the environment names is not installed.
std::string TerminalCharsetFromLocale();

// Whether console texts need converting for a terminal of `charset`: not for
// UTF-8 and not when the character set is unknown (empty).
bool NeedsConversion(const std::string& charset);

// Chooses the terminal's character set from the locale and, when texts need
// converting for it, has every later WriteOut convert its text. Only the
// console front ends call it (the wizard's toolkit sets its own locale). The
// first call decides; later calls do nothing.
void UseTerminalCharset();
