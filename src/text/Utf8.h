// Just enough UTF-8 for the check and the report: validity and the width of a text in
// terminal columns.
#pragma once

#include <cstddef>
#include <string_view>

// Length of the well-formed UTF-8 sequence that starts `text` at `at`; 0
// when none does (a stray byte, a cut or overlong sequence, a surrogate).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at);

// The offset of the first byte that is not part of well-formed UTF-8, or
// npos when the whole text is UTF-8.
std::size_t FirstNonUtf8Byte(std::string_view text);

// Columns that `text` takes on a terminal: one for each character (each
// byte where the text is not UTF-8), none for combining marks.
std::size_t TerminalColumns(std::string_view text);
