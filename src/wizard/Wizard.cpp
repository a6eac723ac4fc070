#include "wizard/Wizard.h"

#include <gtkmm/main.h>

#include "wizard/WizardWindow.h"

int RunWizard(InstallerState& state, int argc, char** argv) {
  // The toolkit takes its own options (--display and the like) out of the
  // argument vector; the installer has read its option already.
  Gtk::Main toolkit(argc, argv);
  WizardWindow window(state);
  // Cancel, the window manager and Finish all close the window, which ends
  // the loop.
  toolkit.run(window);
  return window.ExitStatus();
}
