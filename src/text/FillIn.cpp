/*
 * Copies a text in one pass, so a value once put in is not searched for places.
 */
#include "text/FillIn.h"

std::string FillIn(std::string_view text, std::initializer_list<std::string_view> values) {
  std::string filled;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      std::size_t which = static_cast<std::size_t>(text[i + 1] - '1');
      if (which < values.size()) {
        filled += values.begin()[which];
        // Steps onto the digit, and the loop's own step then passes it: "%12" gives the first
        // value followed by a plain "2".
        ++i;
        continue;
      }
    }
    filled += text[i];
  }
  return filled;
}

std::string WithReason(std::string_view text, std::initializer_list<std::string_view> values,
                       std::string_view reason) {
  std::string line = FillIn(text, values);
  if (!reason.empty()) line.append("\n  ").append(reason);
  return line;
}
