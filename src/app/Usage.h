// What dravik-setup says about itself: the usage (-h, --help) and the
// version (--version). Fixed English texts, printed before anything else is
// looked at: no language file, no Install.conf, no toolkit.
#pragma once

#include <optional>
#include <string>

// The usage: the options, LANG and the exit statuses.
std::string UsageText();

// One line: the program's name and version.
std::string VersionText();

// The text to print when the first argument asks for the usage or the
// version (matched exactly, like every option); nothing otherwise.
std::optional<std::string> InformationAsked(int argc, char** argv);
