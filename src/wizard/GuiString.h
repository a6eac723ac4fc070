// Texts from the language files and COPYING are bytes; the toolkit takes
// UTF-8 only. These make any bytes showable.
#pragma once

#include <glibmm/ustring.h>

#include <string_view>

// `text` when it is valid UTF-8; otherwise `text` with every invalid byte
// sequence replaced by U+FFFD, so nothing is dropped silently.
Glib::ustring ShowableText(std::string_view text);
