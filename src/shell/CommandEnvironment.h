// The environment that every command of the installer receives: the one the
// installer was started with, less whatever could make a shell, the dynamic
// loader or a probe run or see something else, with the system's own PATH.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The PATH every command gets, whatever the caller's was.
inline constexpr std::string_view kCommandPath =
    "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// Whether an environment entry ("NAME=value") is dropped: variables that make
// a shell run other code (ENV, BASH_ENV, exported functions), change how it
// splits or finds things (IFS, CDPATH, ...), steer the dynamic loader (every
// LD_*) or glibc (GCONV_PATH, LOCPATH, ...), or change what a probe sees
// (COLUMNS, LINES). PATH is dropped too; CleanCommandEnvironment sets its own.
bool IsDroppedFromCommands(std::string_view entry);

// `received` without the dropped entries, followed by PATH=kCommandPath. The
// order of the kept entries stays; LANG, LC_*, TERM, HOME and the rest are
// kept as received.
std::vector<std::string> CleanCommandEnvironment(char** received);
