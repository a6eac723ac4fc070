// Checks the two language files as the installer reads them: both blocks,
// the number of texts, the wizard texts' character set and fit, and the two
// files against each other.
#pragma once

#include <string>

#include "check/Finding.h"
#include "check/TextFit.h"

// Checks `dir`/english.lng and `dir`/magyar.lng.
void CheckLanguageFiles(const std::string& dir, TextMeasure& measure, Findings& findings);
