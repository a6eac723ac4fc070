#include "wizard/XpmPicture.h"

#include <array>
#include <charconv>
#include <string>

namespace {

constexpr int kMaxSide = 4096;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Whether a quoted string holds a byte the usual form has no use for: a
// backslash, or a control byte other than a tab (gdk-pixbuf reads a colour
// followed by a vertical tab otherwise than its blank-separated words do).
bool HasUnusualByte(std::string_view string) {
  for (char c : string) {
    if (c == '\\' || (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return true;
  }
  return false;
}

// The quoted strings between the first "{" and the closing "}", with the
// blanks, commas and comments between them skipped. Nothing when the text
// holds anything else there, or a string with a backslash or a control byte
// other than a tab.
std::optional<std::vector<std::string_view>> QuotedStrings(std::string_view text) {
  std::size_t at = text.find('{');
  if (at == std::string_view::npos) return std::nullopt;
  ++at;
  std::vector<std::string_view> strings;
  while (at < text.size()) {
    char c = text[at];
    if (IsBlank(c) || c == ',') {
      ++at;
    } else if (text.substr(at, 2) == "/*") {
      std::size_t end = text.find("*/", at + 2);
      if (end == std::string_view::npos) return std::nullopt;
      at = end + 2;
    } else if (c == '"') {
      std::size_t end = text.find('"', at + 1);
      if (end == std::string_view::npos) return std::nullopt;
      std::string_view string = text.substr(at + 1, end - at - 1);
      if (HasUnusualByte(string)) return std::nullopt;
      strings.push_back(string);
      at = end + 1;
    } else if (c == '}') {
      return strings;
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The blank-separated words of `text`.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && IsBlank(text[at])) ++at;
    std::size_t end = at;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

std::optional<int> Number(std::string_view word) {
  int value = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size() || value < 0) return std::nullopt;
  return value;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsNone(std::string_view word) {
  if (word.size() != 4) return false;
  const char* none = "none";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = word[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != none[i]) return false;
  }
  return true;
}

// "#RRGGBB" as opaque RGBA, "None" as transparent.
std::optional<std::array<std::uint8_t, 4>> Colour(std::string_view word) {
  if (IsNone(word)) return std::array<std::uint8_t, 4>{0, 0, 0, 0};
  if (word.size() != 7 || word[0] != '#') return std::nullopt;
  std::array<std::uint8_t, 4> rgba{0, 0, 0, 255};
  for (std::size_t i = 0; i < 3; ++i) {
    int high = HexDigit(word[1 + 2 * i]), low = HexDigit(word[2 + 2 * i]);
    if (high < 0 || low < 0) return std::nullopt;
    rgba[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return rgba;
}

// The key of a pixel or colour: its `cpp` characters as one number.
int Key(std::string_view text, int cpp) {
  int key = static_cast<unsigned char>(text[0]);
  if (cpp == 2) key = key * 256 + static_cast<unsigned char>(text[1]);
  return key;
}

}  // namespace

std::optional<XpmPicture> ReadSimpleXpm(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  if (text.substr(start, 9) != "/* XPM */") return std::nullopt;
  // The declaration up to "{" ("static char * logo_xpm[] = "): no comment in
  // it, and neither "*" nor "{" right after the XPM comment. The toolkit's
  // reader takes the byte after its "/" along with it: a "*" there begins a
  // comment, and a "{" there is missed.
  std::string_view rest = text.substr(start + 9);
  std::string_view declaration = rest.substr(0, rest.find('{'));
  if (declaration.find('/') != std::string_view::npos || rest.substr(0, 1) == "*" ||
      rest.substr(0, 1) == "{") {
    return std::nullopt;
  }
  std::optional<std::vector<std::string_view>> strings = QuotedStrings(rest);
  if (!strings || strings->empty()) return std::nullopt;

  std::vector<std::string_view> header = Words((*strings)[0]);
  if (header.size() != 4) return std::nullopt;  // no hot spot, no extensions
  std::optional<int> width = Number(header[0]), height = Number(header[1]),
                     colours = Number(header[2]), cpp = Number(header[3]);
  if (!width || !height || !colours || !cpp) return std::nullopt;
  if (*width < 1 || *width > kMaxSide || *height < 1 || *height > kMaxSide) return std::nullopt;
  if (*cpp < 1 || *cpp > 2 || *colours < 1 || *colours > (*cpp == 1 ? 256 : 65536)) {
    return std::nullopt;
  }
  if (strings->size() != 1 + static_cast<std::size_t>(*colours) + static_cast<std::size_t>(*height)) {
    return std::nullopt;
  }

  // Every key a colour; -1 marks keys that no colour line defines.
  std::vector<std::array<std::uint8_t, 4>> palette(*cpp == 1 ? 256 : 65536);
  std::vector<bool> defined(palette.size(), false);
  for (int index = 0; index < *colours; ++index) {
    std::string_view line = (*strings)[1 + static_cast<std::size_t>(index)];
    if (line.size() <= static_cast<std::size_t>(*cpp)) return std::nullopt;
    int key = Key(line, *cpp);
    std::vector<std::string_view> words = Words(line.substr(static_cast<std::size_t>(*cpp)));
    if (words.size() != 2 || words[0] != "c" || defined[static_cast<std::size_t>(key)]) {
      return std::nullopt;
    }
    std::optional<std::array<std::uint8_t, 4>> colour = Colour(words[1]);
    if (!colour) return std::nullopt;
    palette[static_cast<std::size_t>(key)] = *colour;
    defined[static_cast<std::size_t>(key)] = true;
  }

  XpmPicture picture;
  picture.width = *width;
  picture.height = *height;
  picture.rgba.resize(static_cast<std::size_t>(*width) * static_cast<std::size_t>(*height) * 4);
  std::uint8_t* out = picture.rgba.data();
  std::size_t rowLength = static_cast<std::size_t>(*width) * static_cast<std::size_t>(*cpp);
  for (int y = 0; y < *height; ++y) {
    std::string_view row = (*strings)[1 + static_cast<std::size_t>(*colours) + static_cast<std::size_t>(y)];
    if (row.size() != rowLength) return std::nullopt;
    for (std::size_t x = 0; x < rowLength; x += static_cast<std::size_t>(*cpp)) {
      auto key = static_cast<std::size_t>(Key(row.substr(x), *cpp));
      if (!defined[key]) return std::nullopt;
      const std::array<std::uint8_t, 4>& colour = palette[key];
      out[0] = colour[0];
      out[1] = colour[1];
      out[2] = colour[2];
      out[3] = colour[3];
      out += 4;
    }
  }
  return picture;
}
