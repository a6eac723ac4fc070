// Looks at command lines with the shell's syntax check (/bin/sh -n) and,
// where it is installed, shellcheck. Neither runs the command: each reads it
// as text on its standard input.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// What /bin/sh -n says about `command`: nothing when it finds no syntax
// error, else its first complaint.
std::optional<std::string> ShellSyntaxError(const std::string& command);

struct ShellCheckNote {
  std::size_t line = 0;  // line of the text handed to shellcheck, from 1
  std::string message;   // e.g. "Double quote to prevent globbing ... [SC2086]"
};

// shellcheck's notes on `script` read as a POSIX sh script; nothing when
// shellcheck is not installed or cannot run.
std::optional<std::vector<ShellCheckNote>> ShellCheckNotes(const std::string& script);
