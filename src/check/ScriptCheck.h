// Checks Install.conf as the installer reads it: what makes the installer
// refuse the script, what would certainly fail, and what is very likely a
// mistake. Runs no command of the script.
#pragma once

#include <string>

#include "check/Finding.h"

class LineReader;

// Checks `dir`/Install.conf; `dir` is the distribution (the commands' working
// directory), where relative paths of copy commands are looked up. Without
// `shellTools` the command lines do not go through /bin/sh -n and
// shellcheck.
void CheckInstallScript(const std::string& dir, Findings& findings, bool shellTools = true);
// The same over a reader already open on the script (the file, or its bytes
// in memory); `dir` is still where copy sources are looked up.
void CheckInstallScript(LineReader& reader, const std::string& dir, Findings& findings,
                        bool shellTools = true);

// Whether `finding` is one of the script check's reports that the installer
// refuses the script (as opposed to a finding that merely quotes such words).
bool SaysTheInstallerRefuses(const Finding& finding);
