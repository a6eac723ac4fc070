// Checks the distribution's other files: the licence, the logo and the two
// scripts of the second setup action; and, for every file, what the
// installer run as root would refuse by its mode.
#pragma once

#include <string>

#include "check/Finding.h"

void CheckCompanionFiles(const std::string& dir, Findings& findings);
