// When the wizard cannot open the display (no display at all, as in an SSH
// session, or one that refuses the connection, as for root through sudo):
// one line says so and names the console installation; on a terminal the
// console dialogue then starts by itself, as other installers fall back to
// text mode.
#pragma once

#include "engine/InstallerState.h"

// Says why the wizard does not start; then runs the console dialogue when
// standard input and output are a terminal and returns its status, else
// returns kExitCannotWork.
int RunWithoutDisplay(InstallerState& state);
