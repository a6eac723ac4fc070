// Whether the program directory can be trusted with root's hands: the
// installer runs the shell lines of Install.conf and the programs beside it,
// so nobody but root and the user who started it may be able to change them.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// The users besides root whose files the installer trusts: the user who
// started it from their own session (SUDO_UID from sudo, else the login uid
// that su keeps).
std::vector<uid_t> TrustedOwners(char** environment);

// The companion files that the installer reads or runs; each must be a
// regular file when it exists.
extern const char* const kCompanionFiles[];

// Checks, before anything runs as root: the program directory and every entry
// in it are owned by root or a trusted owner and writable by nobody else;
// every directory above it is owned by root or a trusted owner and, when
// others can write it, sticky (else the whole directory could be swapped);
// companion files are regular files; "stdout" is absent or a regular file
// with one name, and the capture file can be written there. Returns the one
// line to print for the first problem found, or nothing.
std::optional<std::string> CheckProgramDirectory(const std::string& programDir,
                                                 const std::vector<uid_t>& trustedOwners);
