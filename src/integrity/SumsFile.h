// The list of SHA-256 sums that ships with a distribution, in the form that
// coreutils' `sha256sum` writes and `sha256sum -c` reads.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* kSumsFileName = "SHA256SUMS";

// One listed file.
struct SumsEntry {
  std::array<unsigned char, 32> digest{};
  // The file's name relative to the distribution's directory, unescaped.
  std::string name;
  // '*' stood before the name (binary mode); it reads the same bytes here.
  bool binary = false;
};

// What a sums file holds: its entries, or the first line that is not a sum
// line and why.
struct SumsList {
  std::vector<SumsEntry> entries;  // empty when a line was refused
  std::size_t line = 0;            // the refused line, counted from 1; 0 when none
  std::string problem;             // why it was refused; empty when none was
};

// Reads the lines of a sums file. A line is
//   <64 hex digits> ' ' (' ' | '*') <name>
// or, for a name holding a backslash or a line end, '\' followed by that
// line with the name written as "\\" for a backslash, "\n" for LF and "\r"
// for CR. Lines end at LF; a CR right before the LF is part of the line end.
// Empty lines are skipped. Refused: any other line (leading blanks, another
// number of digits, the "SHA256 (name) = ..." form, an unknown escape), an
// empty name, a name holding a NUL byte, and a name that leaves the
// directory (absolute, or with a ".." component).
SumsList ParseSha256Sums(std::string_view content);
