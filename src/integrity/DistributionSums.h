// Checks a distribution against the SHA-256 sums it ships (SHA256SUMS), so
// that a damaged or altered file is found before any of it runs.
#pragma once

#include <array>
#include <optional>
#include <string>

// Checks every file that programDir + "/SHA256SUMS" lists: each must be a
// regular file whose SHA-256 sum is the listed one. Nothing when there is no
// SHA256SUMS or every listed file matches; otherwise the one line, ending in
// a line feed, that names the first fault: a line of SHA256SUMS that is not a
// sum line, a listed file missing, not a regular file, unreadable or changed,
// or a SHA256SUMS that lists no file or is not a regular file itself. Control
// bytes and backslashes in names are shown escaped ("\n", "\\", "\x1b").
std::optional<std::string> CheckDistributionSums(const std::string& programDir);

using Sha256Digest = std::array<unsigned char, 32>;

// The SHA-256 sum of the regular file `name` in the directory `directoryFd`.
// Opens without waiting, so a FIFO or a device in the file's place is
// refused rather than read. On failure: nothing, and `error` says why
// ("is missing", "is not a regular file", "cannot be read: ...").
std::optional<Sha256Digest> FileSha256(int directoryFd, const std::string& name,
                                       std::string& error);
