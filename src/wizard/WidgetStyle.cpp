#include "wizard/WidgetStyle.h"

#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include <string>

#include "wizard/PageLayout.h"

namespace {

constexpr const char* kWindowClass = "dravik-wizard";
constexpr const char* kWarningClass = "dravik-warning";

// The cells are fixed pixels: the text is 12 pixels high, the size the
// layout was drawn for, and buttons and check boxes keep their padding small
// enough for rows of 20 to 25 pixels.
const std::string kWizardCss = ".dravik-wizard { font-size: " +
                               std::to_string(PageLayout::kFontPixels) + "px; }" + R"css(
.dravik-wizard button {
  min-height: 0;
  padding-top: 2px;
  padding-bottom: 2px;
}
.dravik-wizard checkbutton {
  padding-top: 0;
  padding-bottom: 0;
}
.dravik-wizard label.dravik-warning {
  color: rgb(176, 0, 0);
}
.dravik-wizard *:focus {
  outline-style: solid;
  outline-width: 2px;
  outline-color: rgb(26, 95, 180);
}
.dravik-wizard textview:focus text {
  background-color: rgb(222, 234, 250);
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
