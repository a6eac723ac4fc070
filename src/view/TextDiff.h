// A unified diff of two texts, as `diff -u` writes it.
#pragma once

#include <string>

// The diff of `before` and `after`, line by line, with three lines of
// context, headed "--- beforeName" and "+++ afterName"; empty when the texts
// are equal. Texts of more than 4000 lines each are shown as one replacement.
std::string UnifiedDiff(const std::string& before, const std::string& after,
                        const std::string& beforeName, const std::string& afterName);
