// The wizard from the keyboard, as installers are driven: Next is the
// default button, Enter presses it and Escape presses Cancel where they are
// shown; every page shown starts with the focus on its first control, and
// Tab follows the visual order (the toolkit orders the focus chain by
// position); Space ticks the focused check box.
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include "wizard/WizardWindow.h"

namespace {

// Whether a user could press `button` now.
bool Pressable(Gtk::Button& button) { return button.get_visible() && button.is_sensitive(); }

bool IsEnter(guint keyval) {
  return keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter;
}

}  // namespace

void WizardWindow::SetUpKeyboard() {
  next_.set_can_default(true);
  set_default(next_);
  // The notebook switches when the work of the page entered is done and the
  // buttons show what may follow.
  page_focus_ = notebook_.signal_switch_page().connect([this](Gtk::Widget*, guint page) {
    DescribeButtonsByWelcome(page == static_cast<guint>(WizardPage::Welcome));
    FocusFirstControl();
  });
  DescribeButtonsByWelcome(true);
  FocusFirstControl();
}

void WizardWindow::FocusFirstControl() {
  // Named rather than found by the toolkit, which orders by the widgets'
  // places: a page just switched to, or a button just added, has none yet.
  Gtk::Widget* first = nullptr;
  switch (notebook_.get_current_page()) {
    case static_cast<int>(WizardPage::Licence):
      first = licence_view_;
      break;
    case static_cast<int>(WizardPage::Prerequisites):
      // What is missing, when something is, before the list.
      first = prerequisite_line_.get_visible() ? static_cast<Gtk::Widget*>(&prerequisite_line_)
                                               : &prerequisite_view_;
      break;
    case static_cast<int>(WizardPage::Options):
      first = &setuid_option_;
      break;
    case static_cast<int>(WizardPage::Result):
      // What the installation came to, before the list.
      first = &result_summary_;
      break;
    default:  // the welcome page has no control of its own
      break;
  }
  if (first != nullptr) {
    first->grab_focus();
    return;
  }
  for (Gtk::Button* button : {&back_, &next_, &cancel_, finish_}) {
    if (button != nullptr && button->get_visible()) {
      button->grab_focus();
      return;
    }
  }
}

Gtk::Button* WizardWindow::DefaultButton() {
  if (finish_ != nullptr && Pressable(*finish_)) return finish_;
  if (Pressable(next_)) return &next_;
  return nullptr;
}

bool WizardWindow::on_key_press_event(GdkEventKey* event) {
  bool plain = (event->state & gtk_accelerator_get_default_mod_mask()) == 0;
  if (plain && event->keyval == GDK_KEY_Escape && Pressable(cancel_)) {
    cancel_.clicked();
    return true;
  }
  if (plain && IsEnter(event->keyval)) {
    // Taken here, before the focused widget sees it: a list or the licence
    // text would keep Enter for itself, a check box would tick, and the
    // toolkit would press the default button even while it is hidden.
    Gtk::Widget* focus = get_focus();
    for (Gtk::Button* button : {&back_, &next_, &cancel_, finish_}) {
      if (button == nullptr || focus != button) continue;
      if (Pressable(*button)) button->clicked();
      return true;
    }
    if (Gtk::Button* button = DefaultButton()) button->clicked();
    return true;
  }
  return Gtk::Window::on_key_press_event(event);
}
