// The wizard's look: the parts of the style that its fixed layout needs.
#pragma once

#include <gtkmm/label.h>
#include <gtkmm/window.h>

// Gives `window` and everything in it the wizard's look. The layout places
// widgets on fixed cells, so buttons and labels must fit cells of a fixed
// pixel size whatever theme is in use.
void ApplyWizardLook(Gtk::Window& window);

// Shows `label`'s text in a dark red (rgb 176, 0, 0) that stands out from
// the theme's background by more than 4.5:1.
void MakeWarning(Gtk::Label& label);
