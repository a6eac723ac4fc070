// Texts with places for values: "%1" to "%9" in a language file's text
// stand for the values the installer fills in (a path, a size).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// `text` with each "%N" replaced by the Nth of `values`; a "%N" without a
// value and every other "%" stay as they are.
std::string FillIn(std::string_view text, std::initializer_list<std::string_view> values);

// FillIn's line, then `reason` as the system or a check gives it, on a line
// of its own: a reason of any length never pushes the text past the screen.
std::string WithReason(std::string_view text, std::initializer_list<std::string_view> values,
                       std::string_view reason);
