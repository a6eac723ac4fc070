#include "wizard/WidgetStyle.h"

#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

namespace {

constexpr const char* kWindowClass = "dravik-wizard";
constexpr const char* kWarningClass = "dravik-warning";

constexpr const char* kWizardCss = R"css(
.dravik-wizard label.dravik-warning {
  color: rgb(255, 0, 0);
}
)css";

// Installs the wizard's style sheet once for the screen; it only reaches
// widgets inside windows that carry the wizard's class.
void InstallStyleSheet() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  Glib::RefPtr<Gtk::CssProvider> provider = Gtk::CssProvider::create();
  provider->load_from_data(kWizardCss);
  Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), provider,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace

void ApplyWizardLook(Gtk::Window& window) {
  InstallStyleSheet();
  window.get_style_context()->add_class(kWindowClass);
}

void MakeWarning(Gtk::Label& label) {
  InstallStyleSheet();
  label.get_style_context()->add_class(kWarningClass);
}
