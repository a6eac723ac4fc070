// Paths as the user knows them. A run as root works in a private copy of
// the distribution (distribution/PrivateCopy.h); what it says about the
// distribution's files names the directory the user started it from.
#pragma once

#include <string>

// From now on, ShownPath shows paths in `actual` as in `shown`.
void SetShownDirectory(const std::string& actual, const std::string& shown);

// `path` with the actual directory replaced by the shown one (unchanged
// when it lies elsewhere or none was set).
std::string ShownPath(const std::string& path);

// The directory that SetShownDirectory named as shown; empty when none.
const std::string& ShownDirectory();
