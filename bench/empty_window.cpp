// The floor under the wizard's start-up: a gtkmm program that opens one
// empty 640 x 480 window and runs the main loop until the window is closed.
#include <gtkmm.h>

int main(int argc, char** argv) {
  auto application = Gtk::Application::create(argc, argv, "", Gio::APPLICATION_NON_UNIQUE);
  Gtk::Window window;
  window.set_title("empty window");
  window.set_default_size(640, 480);
  return application->run(window);
}
