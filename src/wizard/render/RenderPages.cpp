// Renders the wizard's pages into PNG files, for the documentation.
//
//   render_pages DISTRIBUTION-DIR LANGUAGE OUTPUT-DIR PREFIX
//
// LANGUAGE is "english" or "magyar". The wizard is built on the distribution
// as the installer builds it and walked through its five pages: the licence
// is accepted, the prerequisite check runs, both options are ticked and the
// installation runs. Each page is saved as PREFIX-N-NAME.png; the message
// window that a refused licence opens is saved as PREFIX-message.png.
// Entering the prerequisite and result pages runs the distribution's
// commands as root: run this only inside scripts/sandbox.
#include <unistd.h>

#include <gdkmm/pixbuf.h>
#include <glibmm/main.h>
#include <gtkmm/main.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "lang/Language.h"
#include "script/InstallScript.h"
#include "wizard/WizardWindow.h"

namespace {

// Lets the main loop run for a while, so that everything is drawn.
void Settle(int milliseconds = 400) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < until) {
    while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void WaitWhileBusy(WizardWindow& window) {
  while (window.Busy()) Gtk::Main::iteration(true);
  Settle();
}

bool Save(Gtk::Window& window, const std::string& path) {
  Glib::RefPtr<Gdk::Window> surface = window.get_window();
  Glib::RefPtr<Gdk::Pixbuf> picture =
      Gdk::Pixbuf::create(surface, 0, 0, surface->get_width(), surface->get_height());
  if (!picture) return false;
  picture->save(path, "png");
  std::printf("%s (%d x %d)\n", path.c_str(), picture->get_width(), picture->get_height());
  return true;
}

Gtk::Window* NewestMessageWindow(Gtk::Window& wizard) {
  Gtk::Window* found = nullptr;
  for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
    if (window != &wizard && window->get_visible()) found = window;
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: render_pages DISTRIBUTION-DIR english|magyar OUTPUT-DIR PREFIX\n");
    return 2;
  }
  std::string distribution = argv[1];
  std::string language = argv[2];
  std::string output = std::string(argv[3]) + "/" + argv[4];
  if (::chdir(distribution.c_str()) != 0) {
    std::perror(distribution.c_str());
    return 2;
  }

  InstallerState state;
  state.programDir = distribution;
  std::optional<RunStop> problem = LoadLanguage(
      state.messages, state.programDir, language == "magyar" ? Language::Hungarian : Language::English);
  if (!problem) problem = LoadInstallScript(state.script, state.programDir);
  if (problem) {
    std::fprintf(stderr, "%s\n", problem->line.c_str());
    return 2;
  }

  int toolkitArgc = 1;
  Gtk::Main toolkit(toolkitArgc, argv);
  WizardWindow wizard(state);
  wizard.show();
  while (!wizard.WelcomeTestsDone()) Gtk::Main::iteration(true);
  Settle();

  bool saved = Save(wizard, output + "-0-welcome.png");
  wizard.NextButton().clicked();
  Settle();
  saved = saved && Save(wizard, output + "-1-licence.png");

  wizard.NextButton().clicked();  // the licence is not accepted yet
  Settle();
  if (Gtk::Window* message = NewestMessageWindow(wizard)) {
    saved = saved && Save(*message, output + "-message.png");
    message->hide();
  }

  wizard.LicenceAccept().set_active(true);
  wizard.NextButton().clicked();
  WaitWhileBusy(wizard);
  saved = saved && Save(wizard, output + "-2-prerequisites.png");

  wizard.NextButton().clicked();
  wizard.SetuidOption().set_active(true);
  wizard.IpScriptsOption().set_active(true);
  Settle();
  saved = saved && Save(wizard, output + "-3-options.png");

  wizard.NextButton().clicked();
  WaitWhileBusy(wizard);
  saved = saved && Save(wizard, output + "-4-result.png");
  return saved ? 0 : 1;
}
