// Opening a file that the installer only reads: a FIFO, a device such as
// /dev/zero or a directory in its place must neither keep it waiting nor be
// read as if it were the file.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

// Opens `path` (relative to `directoryFd`) for reading without waiting for a
// writer and without taking it as the controlling terminal, plus
// `extraFlags` (O_NOFOLLOW, say). Only a regular file is kept: its
// descriptor, close-on-exec and back in blocking mode, with its status in
// `info` when given. Otherwise -1, with errno from open(), or EINVAL for a
// file that is not a regular one. A path directly in the distribution's
// held directory (text/HeldDirectory.h) is opened through its descriptor,
// without following a link.
int OpenRegularFile(const std::string& path, int extraFlags = 0, struct stat* info = nullptr,
                    int directoryFd = AT_FDCWD);
