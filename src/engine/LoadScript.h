// Reads Install.conf for a front end, saying in the user's language why it
// is refused.
#pragma once

#include "engine/InstallerState.h"

// LoadInstallScript with the refusal lines of the language file.
void LoadScript(InstallerState& state);
