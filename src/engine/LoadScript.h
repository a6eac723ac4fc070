// Reads Install.conf for a front end, saying in the user's language why it
// is refused.
#pragma once

#include <optional>
#include <string>

#include "engine/InstallerState.h"

// LoadInstallScript with the refusal lines of the language file: the line
// that says why the script cannot be run and the status to end with,
// nothing when it was loaded.
[[nodiscard]] std::optional<RunStop> LoadScript(InstallerState& state);
