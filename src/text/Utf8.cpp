/*
 * Validates UTF-8 one sequence at a time; the two scans over a whole text advance by the length
 * found for each sequence. TerminalColumns checks the entire text first, so its own loop never
 * meets a length of 0, which would keep it from advancing.
 */
#include "text/Utf8.h"

// `at` must be below text.size(): the first byte is read before any bounds check.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char first = byte(at);
  std::size_t length = first < 0x80           ? 1
                       : (first >> 5) == 6    ? 2
                       : (first >> 4) == 14   ? 3
                       : (first >> 3) == 30   ? 4
                                              : 0;
  // 0xc0 and 0xc1 could only begin overlong forms of ASCII. The size test also guards the reads of
  // later bytes below.
  if (length == 0 || (length == 2 && first < 0xc2) || at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) return 0;
  }
  if (length == 3 && first == 0xe0 && byte(at + 1) < 0xa0) return 0;   // overlong
  if (length == 3 && first == 0xed && byte(at + 1) >= 0xa0) return 0;  // surrogate
  // Keeps four-byte sequences within U+10000 (f0 90 80 80) to U+10FFFF (f4 8f bf bf).
  if (length == 4 && (first > 0xf4 || (first == 0xf0 && byte(at + 1) < 0x90) ||
                      (first == 0xf4 && byte(at + 1) >= 0x90)))
    return 0;
  return length;
}

std::size_t FirstNonUtf8Byte(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t length = Utf8SequenceLength(text, at);
    if (length == 0) return at;
    at += length;
  }
  return std::string_view::npos;
}

std::size_t TerminalColumns(std::string_view text) {
  if (FirstNonUtf8Byte(text) != std::string_view::npos) return text.size();
  std::size_t columns = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t length = Utf8SequenceLength(text, at);
    // U+0300..U+036F, the combining diacritical marks: no column of their own.
    bool combining = length == 2 && (static_cast<unsigned char>(text[at]) == 0xcc ||
                                     (static_cast<unsigned char>(text[at]) == 0xcd &&
                                      static_cast<unsigned char>(text[at + 1]) < 0xb0));
    if (!combining) ++columns;
    at += length;
  }
  return columns;
}
