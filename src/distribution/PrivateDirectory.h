// Root's own directory for a run: the installer lock and the capture file
// kept after the run (kPrivateDirectory, in memory), and the copies of
// distributions (distribution/PrivateCopy.h, on disk). Only root can reach
// them, so nobody else can plant, open or hold anything in them.
#pragma once

#include <string>

inline constexpr const char* kPrivateDirectory = "/run/dravik-setup";

// Opens `path` (kPrivateDirectory unless a test names another), creating it
// with mode 0700 when missing. Refused, with `error` set to the line to
// print, when it is not a directory (a link included) of root's with no
// rights for group or others. The descriptor is close-on-exec; -1 on
// refusal.
int OpenPrivateDirectory(std::string& error, const std::string& path = kPrivateDirectory);
