// The vendor's check of a distribution directory: reads every file the
// installer reads, with the installer's own readers, and runs no command of
// the script.
#pragma once

#include <string>

#include "check/Finding.h"

// Checks the distribution in `dir`, which must be a directory.
Findings CheckDistribution(const std::string& dir);
