// The distribution's directory, held open from its check to the end of the
// run. A run as root may work in the checked tree itself
// (distribution/RunPlace.h): then nothing of it may be looked up by its
// path again, since the path may lead elsewhere by now. Files that the
// installer names directly in that directory are opened through the held
// descriptor instead, without following a link.
#pragma once

#include <optional>
#include <string>

// From now on, files named directly in `path` are opened through `fd`
// (a directory, kept open to the end of the process).
void HoldDirectory(const std::string& path, int fd);

// The held descriptor; -1 when none is held.
int HeldDirectoryFd();

// The path given with it; empty when none is held.
const std::string& HeldDirectoryPath();

// The name of `path` in the held directory when `path` names an entry
// directly in it ("/opt/dist/Install.conf" gives "Install.conf"); nothing
// otherwise.
std::optional<std::string> NameInHeldDirectory(const std::string& path);
