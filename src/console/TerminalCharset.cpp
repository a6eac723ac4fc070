#include "console/TerminalCharset.h"

#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstddef>

#include "text/Process.h"

namespace {

// The number of bytes of the UTF-8 sequence that starts with `lead`; 0 for a
// byte that cannot start one.
std::size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xc2 && lead <= 0xdf) return 2;
  if (lead >= 0xe0 && lead <= 0xef) return 3;
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  return 0;
}

bool IsContinuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

bool IsUtf8Name(const std::string& charset) {
  std::string lower;
  for (char c : charset) {
    if (c != '-' && c != '_') lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return lower == "utf8";
}

// The converter of the console's terminal, once UseTerminalCharset chose one.
const CharsetConverter* terminal_converter = nullptr;

std::string ConvertForTerminal(std::string_view text) { return terminal_converter->Convert(text); }

}  // namespace

bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = SequenceLength(lead);
    if (length == 0 || text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if (!IsContinuation(static_cast<unsigned char>(text[i + k]))) return false;
    }
    if (length >= 3) {
      auto second = static_cast<unsigned char>(text[i + 1]);
      if (lead == 0xe0 && second < 0xa0) return false;  // overlong
      if (lead == 0xed && second > 0x9f) return false;  // surrogate
      if (lead == 0xf0 && second < 0x90) return false;  // overlong
      if (lead == 0xf4 && second > 0x8f) return false;  // above U+10FFFF
    }
    i += length;
  }
  return true;
}

CharsetConverter::CharsetConverter(const std::string& charset)
    : descriptor_(::iconv_open((charset + "//TRANSLIT").c_str(), "UTF-8")) {}

CharsetConverter::~CharsetConverter() {
  if (Usable()) ::iconv_close(descriptor_);
}

std::string CharsetConverter::Convert(std::string_view text) const {
  if (!Usable() || !IsValidUtf8(text)) return std::string(text);
  ::iconv(descriptor_, nullptr, nullptr, nullptr, nullptr);
  std::string converted;
  char buffer[256];
  // iconv takes a non-const input pointer but does not write through it.
  char* in = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  while (in_left > 0) {
    char* out = buffer;
    std::size_t out_left = sizeof buffer;
    std::size_t result = ::iconv(descriptor_, &in, &in_left, &out, &out_left);
    converted.append(buffer, static_cast<std::size_t>(out - buffer));
    if (result != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    // A character that the target set lacks and that has no transliteration
    // (the text is valid UTF-8, so nothing else stops iconv here).
    converted += '?';
    std::size_t skip = SequenceLength(static_cast<unsigned char>(*in));
    if (skip == 0 || skip > in_left) skip = in_left;
    in += skip;
    in_left -= skip;
  }
  char* out = buffer;
  std::size_t out_left = sizeof buffer;
  ::iconv(descriptor_, nullptr, nullptr, &out, &out_left);
  converted.append(buffer, static_cast<std::size_t>(out - buffer));
  return converted;
}

std::string TerminalCharsetFromLocale() {
  if (std::setlocale(LC_CTYPE, "") == nullptr) return "";
  const char* codeset = ::nl_langinfo(CODESET);
  return codeset != nullptr ? codeset : "";
}

bool NeedsConversion(const std::string& charset) {
  return !charset.empty() && !IsUtf8Name(charset);
}

void UseTerminalCharset() {
  static bool chosen = false;
  if (chosen) return;
  chosen = true;
  std::string charset = TerminalCharsetFromLocale();
  if (!NeedsConversion(charset)) return;
  // Lives until the process ends, like the texts it converts.
  auto* converter = new CharsetConverter(charset);
  if (!converter->Usable()) {
    delete converter;
    return;
  }
  terminal_converter = converter;
  SetOutputConversion(ConvertForTerminal);
}
