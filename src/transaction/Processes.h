// What other processes do with the files a commit replaces, and which
// processes still run in a view: read from /proc.
#pragma once

#include <sys/types.h>

#include <vector>

#include "transaction/Commit.h"

// The files that processes other than this one hold open for writing.
OpenForWriting FilesOpenForWriting();

// The processes whose mount namespace is the one `mountNamespace` (a
// descriptor of /proc/PID/ns/mnt) stands for, `except` left out.
std::vector<ProcessName> ProcessesInMountNamespace(int mountNamespace, pid_t except);
