// Start-up: where the installer lies, which language it speaks.
#pragma once

#include <string>

#include "lang/Language.h"
#include "text/ShortText.h"

// The absolute form of `path` against `workingDir`, with "." and ".."
// components resolved (as text: symbolic links are not followed).
std::string MakeAbsolute(const std::string& path, const std::string& workingDir);

// The directory part of an absolute path, without a trailing "/"; "/" for a
// file in the root directory.
std::string DirectoryOf(const std::string& absolutePath);

// The executable's directory: from /proc/<pid>/exe, else from argv[0]
// against the working directory.
std::string LocateProgramDir(const char* argv0);

// The value of the first environment entry named exactly LANG, or empty.
ShortText LangValueFrom(char** environment);
