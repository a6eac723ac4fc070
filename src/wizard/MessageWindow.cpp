#include "wizard/MessageWindow.h"

#include <glibmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include "wizard/CellTable.h"
#include "wizard/GuiString.h"
#include "wizard/PageLayout.h"
#include "wizard/WidgetStyle.h"

void ShowMessageWindow(const InstallerState& state, const char* text) {
  auto* window = new Gtk::Window(Gtk::WINDOW_TOPLEVEL);
  window->set_border_width(PageLayout::kWindowBorder);
  window->set_size_request(PageLayout::kMessageWidth, PageLayout::kMessageHeight);
  window->set_title(ShowableText(state.messages.Gui(GuiText::Title)));
  window->set_position(Gtk::WIN_POS_CENTER);
  ApplyWizardLook(*window);

  auto* grid = Gtk::manage(new CellTable(PageLayout::kGridRows, PageLayout::kGridColumns));
  window->add(*grid);

  auto* label = Gtk::manage(new Gtk::Label(ShowableText(text)));
  label->set_justify(Gtk::JUSTIFY_LEFT);
  label->set_line_wrap(true);
  const PageLayout::Cells& textCells = PageLayout::kMessageTextCells;
  grid->Attach(*label, textCells.left, textCells.right, textCells.top, textCells.bottom);

  auto* close = Gtk::manage(new Gtk::Button(ShowableText(state.messages.Gui(GuiText::Close))));
  const PageLayout::Cells& button = PageLayout::kMessageCloseCells;
  grid->Attach(*close, button.left, button.right, button.top, button.bottom);

  // Nothing else holds the window: it frees itself once it is closed, after
  // the handler that closed it has returned.
  close->signal_clicked().connect([window] { window->hide(); });
  window->signal_hide().connect([window] {
    Glib::signal_idle().connect_once([window] { delete window; });
  });
  window->show_all();
}
