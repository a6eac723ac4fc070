// The small window that tells the user one thing and closes on its button.
#pragma once

#include <gtkmm/window.h>

#include "engine/InstallerState.h"

// Opens a new message window showing `text` under the wizard's title, with a
// close button: a modal alert of `wizard`, whose text a screen reader reads
// as it opens. Returns as soon as the window is shown; the window goes away
// when its button or Escape is pressed or the window manager closes it.
void ShowMessageWindow(const InstallerState& state, Gtk::Window& wizard, const char* text);
