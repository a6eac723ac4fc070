#include "wizard/MessageWindow.h"

#include <glibmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include "wizard/CellTable.h"
#include "wizard/GuiString.h"
#include "wizard/WidgetStyle.h"

void ShowMessageWindow(const InstallerState& state, const char* text) {
  auto* window = new Gtk::Window(Gtk::WINDOW_TOPLEVEL);
  window->set_border_width(10);
  window->set_size_request(320, 120);
  window->set_title(ShowableText(state.messages.Gui(GuiText::Title)));
  window->set_position(Gtk::WIN_POS_CENTER);
  ApplyWizardLook(*window);

  auto* grid = Gtk::manage(new CellTable(480, 640));
  window->add(*grid);

  auto* label = Gtk::manage(new Gtk::Label(ShowableText(text)));
  label->set_justify(Gtk::JUSTIFY_LEFT);
  label->set_line_wrap(true);
  grid->Attach(*label, 0, 300, 0, 70);

  auto* close = Gtk::manage(new Gtk::Button(ShowableText(state.messages.Gui(GuiText::Close))));
  grid->Attach(*close, 200, 300, 75, 100);

  // Nothing else holds the window: it frees itself once it is closed, after
  // the handler that closed it has returned.
  close->signal_clicked().connect([window] { window->hide(); });
  window->signal_hide().connect([window] {
    Glib::signal_idle().connect_once([window] { delete window; });
  });
  window->show_all();
}
