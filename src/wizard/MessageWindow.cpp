#include "wizard/MessageWindow.h"

#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include "wizard/Accessibility.h"
#include "wizard/CellTable.h"
#include "wizard/GuiString.h"
#include "wizard/PageLayout.h"
#include "wizard/WidgetStyle.h"

void ShowMessageWindow(const InstallerState& state, Gtk::Window& wizard, const char* text) {
  auto* window = new Gtk::Window(Gtk::WINDOW_TOPLEVEL);
  // Part of the wizard: above it, and the wizard waits for it.
  window->set_transient_for(wizard);
  window->set_modal(true);
  window->set_type_hint(Gdk::WINDOW_TYPE_HINT_DIALOG);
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

  // An alert: a screen reader reads its text as it opens, from the window
  // and from the button that has the focus.
  SetAccessibleRole(*window, ATK_ROLE_ALERT);
  DescribeBy(*window, *label);
  DescribeBy(*close, *label);
  close->set_can_default(true);
  window->set_default(*close);
  close->grab_focus();
  window->signal_key_press_event().connect(
      [window](GdkEventKey* event) {
        bool plain = (event->state & gtk_accelerator_get_default_mod_mask()) == 0;
        if (!plain || event->keyval != GDK_KEY_Escape) return false;
        window->hide();
        return true;
      },
      false);

  // Nothing else holds the window: it frees itself once it is closed, after
  // the handler that closed it has returned.
  close->signal_clicked().connect([window] { window->hide(); });
  window->signal_hide().connect([window] {
    Glib::signal_idle().connect_once([window] { delete window; });
  });
  window->show_all();
}
