// Whether the program directory can be trusted with root's hands: the
// installer runs the shell lines of Install.conf and the programs beside it,
// so nobody but root and the user who started it may be able to change them.
#pragma once

#include <sys/stat.h>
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

// What the installer, run as root, refuses in one entry of the program
// directory, by its mode alone: a companion file that is not a regular file,
// or an entry that group or others can write. `info` is from stat() for a
// companion file (through a link) and from lstat() otherwise. Nothing when
// the entry passes. The text names no path: "is not a regular file" or "can
// be changed by other users".
std::optional<std::string> RefusedEntryMode(const std::string& name, const struct stat& info);

// Whether `name` is one of kCompanionFiles.
bool IsCompanionFile(const std::string& name);

// Checks, before anything runs as root: the program directory and every entry
// in it are owned by root or a trusted owner and writable by nobody else;
// every directory above it is owned by root or a trusted owner and, when
// others can write it, sticky (else the whole directory could be swapped);
// companion files are regular files; "stdout" is absent or a regular file
// with one name, and the capture file can be written there. Returns the one
// line to print for the first problem found, or nothing.
std::optional<std::string> CheckProgramDirectory(const std::string& programDir,
                                                 const std::vector<uid_t>& trustedOwners);
