// Checks the distribution's other files: the licence, the logo and the two
// scripts of the second setup action.
#pragma once

#include <string>

#include "check/Finding.h"

void CheckCompanionFiles(const std::string& dir, Findings& findings);
