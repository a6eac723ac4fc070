// What dravik-setup says about itself: the usage (-h, --help) and the
// version (--version). Fixed English texts, printed before anything else is
// looked at: no language file, no Install.conf, no toolkit.
#pragma once

#include <string>

// The usage: the options, LANG and the exit statuses.
std::string UsageText();

// One line: the program's name and version.
std::string VersionText();

// The installer's version ("1.0").
const char* ProgramVersion();
