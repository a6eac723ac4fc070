#include "wizard/Wizard.h"

#include <gtkmm/main.h>
#include <unistd.h>

#include "engine/Interruption.h"
#include "wizard/WizardWindow.h"

// Xlib's names clash with the toolkit's C++ headers: it comes last.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace {

// The X connection is gone (the server ended, the session closed): no call
// of the toolkit or of Xlib may run any more. The toolkit's own handler ends
// the process at once, which in the middle of an installation would leave
// neither the new nor the previous one. During an installation the worker
// thread finishes the running command, restores and ends the process itself
// (engine/WizardSteps.h); this thread only waits for that.
int OnDisplayLost(Display*) {
  NoteDisplayGone();
  if (InstallationGuarded()) {
    for (;;) ::pause();
  }
  ::_exit(kExitIoError);
}

}  // namespace

void EndOnLostDisplay() {
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) XSetIOErrorHandler(OnDisplayLost);
}

bool OpenWizardDisplay(int& argc, char**& argv) { return gtk_init_check(&argc, &argv) != FALSE; }

int RunWizard(InstallerState& state, int argc, char** argv) {
  // The toolkit takes its own options (--display and the like) out of the
  // argument vector; the installer has read its option already.
  Gtk::Main toolkit(argc, argv);
  WizardWindow window(state);
  EndOnLostDisplay();
  // Cancel, the window manager and Finish all close the window, which ends
  // the loop.
  toolkit.run(window);
  return window.ExitStatus();
}
