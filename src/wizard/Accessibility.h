// What a screen reader learns about the wizard beyond what the toolkit tells
// by itself: which text names or describes which widget, roles, the window's
// busy state, the live progress line, and the keys that press the controls.
#pragma once

#include <gtkmm/label.h>
#include <gtkmm/widget.h>
#include <gtkmm/window.h>

#include <string>

// `label` names `widget`: LABELLED_BY from the widget, LABEL_FOR from the
// label, and the widget's accessible name is the label's text.
void NameBy(Gtk::Widget& widget, Gtk::Label& label);
// `text` describes `widget`: DESCRIBED_BY from the widget, DESCRIPTION_FOR
// from the text. A widget may have several descriptions, read in the order
// they were related.
void DescribeBy(Gtk::Widget& widget, Gtk::Widget& text);
// Takes back what DescribeBy related.
void StopDescribing(Gtk::Widget& widget, Gtk::Widget& text);

// The accessible name of a widget that has no text of its own (a picture).
void SetAccessibleName(Gtk::Widget& widget, const Glib::ustring& name);
void SetAccessibleRole(Gtk::Widget& widget, AtkRole role);

// A label that takes the keyboard focus without selecting its text, so that
// a line a user must hear first can be where the focus is.
void MakeFocusableText(Gtk::Label& label);

// A label whose changes a screen reader announces when it is idle (a polite
// live region): the running command.
class LiveLabel : public Gtk::Label {
 public:
  LiveLabel();
};

// Lets `window` tell a screen reader that it is busy. The window must be of
// a type of its own (a C++ class constructed with a Glib::ObjectBase name)
// whose accessible has not been made yet.
void EnableBusyState(Gtk::Window& window);
// Sets or clears the busy state of such a window and tells the listeners.
void SetAccessibleBusy(Gtk::Window& window, bool busy);

// `text` with a mnemonic: an underscore before its first letter or digit
// whose lower case is not in `taken` (which then gets it), every underscore
// of the text itself doubled. A text with no free letter gets none. `taken`
// holds the lower-case characters already given to other controls.
Glib::ustring WithMnemonic(const Glib::ustring& text, std::u32string& taken);
