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

// ShellSyntaxError of each of `commands`, in order, with the same answers.
// A line that check/PlainSyntax.h vouches for needs no shell; the others
// are read by one shell for all of them (a shell per line would cost more
// than the rest of the check), each with -n in force; a line it cannot
// answer for in sh -n's words gets a sh -n of its own.
std::vector<std::optional<std::string>> ShellSyntaxErrors(const std::vector<std::string>& commands);

struct ShellCheckNote {
  std::size_t line = 0;  // line of the text handed to shellcheck, from 1
  std::string message;   // e.g. "Double quote to prevent globbing ... [SC2086]"
};

struct ShellCheckRun {
  std::vector<ShellCheckNote> notes;
  // Why shellcheck could not do its work ("ran out of time after 20 s");
  // empty when it did, or when it is not installed.
  std::string problem;
};

// shellcheck's notes on `script` read as a POSIX sh script. It runs without
// any configuration file (--norc), from the root directory, with a plain
// environment and within RunLimits' default time and memory.
ShellCheckRun RunShellCheck(const std::string& script);

struct RunLimits {
  int seconds = 20;                             // wall-clock time
  unsigned long long memoryBytes = 1ull << 30;  // address space
};

struct LimitedRun {
  bool started = false;
  bool timedOut = false;
  int status = -1;     // exit status; -1 when it did not exit normally
  int signal = 0;      // the signal that ended it, if one did
  std::string output;  // standard output and error together
};

// Runs the program at the absolute path argv[0] with `input` on its standard
// input, from the root directory, in a process group of its own, within
// `limits` (past the time the group is killed), and collects what it writes.
LimitedRun RunLimited(const std::vector<std::string>& argv, const std::string& input,
                      const RunLimits& limits = {});
