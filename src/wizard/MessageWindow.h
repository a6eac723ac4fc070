// The small window that tells the user one thing and closes on its button.
#pragma once

#include "engine/InstallerState.h"

// Opens a new, non-modal message window showing `text` under the wizard's
// title, with a close button. Returns as soon as the window is shown; the
// window goes away when its button is pressed or the window manager closes
// it. Each call opens a window of its own.
void ShowMessageWindow(const InstallerState& state, const char* text);
