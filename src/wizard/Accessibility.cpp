/*
 * Attaches accessibility data to GTK widgets through ATK. Names and descriptions are relations set
 * on both partners. The live label and the busy window need accessibles that answer differently,
 * so for each a subtype of GTK's accessible is registered whose class replaces one function and
 * calls the saved original from the replacement. A widget class has to be given that type before
 * the widget's accessible is first made. WithMnemonic stands apart and works on label text alone.
 */
#include "wizard/Accessibility.h"

#include <glibmm/main.h>
#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <cstring>

namespace {

AtkObject* AccessibleOf(Gtk::Widget& widget) { return gtk_widget_get_accessible(widget.gobj()); }

void Relate(AtkObject* from, AtkRelationType type, AtkObject* to) {
  atk_object_add_relationship(from, type, to);
}

// The live label's accessible: a label's, with the attributes of a polite
// live region whose whole text is read on every change.
AtkAttributeSet* (*label_attributes)(AtkObject*) = nullptr;

// The set's receiver frees it with atk_attribute_set_free, which calls g_free on the name, the
// value and the attribute, so each has to be a heap copy, not the literal passed in.
AtkAttributeSet* AddAttribute(AtkAttributeSet* set, const char* name, const char* value) {
  auto* attribute = static_cast<AtkAttribute*>(g_malloc(sizeof(AtkAttribute)));
  attribute->name = g_strdup(name);
  attribute->value = g_strdup(value);
  return g_slist_append(set, attribute);
}

AtkAttributeSet* LiveAttributes(AtkObject* object) {
  AtkAttributeSet* set = label_attributes != nullptr ? label_attributes(object) : nullptr;
  set = AddAttribute(set, "live", "polite");
  set = AddAttribute(set, "container-live", "polite");
  set = AddAttribute(set, "atomic", "true");
  set = AddAttribute(set, "container-atomic", "true");
  return set;
}

// A new class starts as a copy of its parent's, so get_attributes still points to the label's
// function here. It must be saved before it is replaced, or LiveAttributes could not reach it.
void LiveAccessibleClassInit(gpointer klass, gpointer) {
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  label_attributes = atk->get_attributes;
  atk->get_attributes = LiveAttributes;
}

// A subtype of `parent` whose class is set up by `init`.
GType Subtype(GType parent, const char* name, GClassInitFunc init) {
  // The subtype adds no fields, so the parent's own class and instance sizes are the right ones.
  GTypeQuery query;
  g_type_query(parent, &query);
  return g_type_register_static_simple(parent, name, query.class_size, init, query.instance_size,
                                       nullptr, GTypeFlags(0));
}

GType LiveLabelAccessibleType() {
  // A type name can be registered only once per process; the static makes later calls return the
  // same type.
  static GType type = Subtype(GTK_TYPE_LABEL_ACCESSIBLE, "DravikLiveLabelAccessible",
                              LiveAccessibleClassInit);
  return type;
}

// The busy window's accessible: a window's, whose states hold BUSY while
// the widget carries the busy mark.
constexpr const char* kBusyMark = "dravik-busy";
AtkStateSet* (*window_states)(AtkObject*) = nullptr;

// The parent's function returns a new reference to a state set, which passes on to the caller with
// BUSY added when the mark is there.
AtkStateSet* BusyStates(AtkObject* object) {
  AtkStateSet* states = window_states(object);
  GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(object));
  // The widget is null once it has been destroyed while something still holds its accessible.
  if (widget != nullptr && g_object_get_data(G_OBJECT(widget), kBusyMark) != nullptr) {
    atk_state_set_add_state(states, ATK_STATE_BUSY);
  }
  return states;
}

void BusyAccessibleClassInit(gpointer klass, gpointer) {
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  window_states = atk->ref_state_set;
  atk->ref_state_set = BusyStates;
}

GType BusyWindowAccessibleType() {
  static GType type = Subtype(GTK_TYPE_WINDOW_ACCESSIBLE, "DravikBusyWindowAccessible",
                              BusyAccessibleClassInit);
  return type;
}

bool IsMnemonicCandidate(gunichar c) { return g_unichar_isalnum(c); }

}  // namespace

// The name is a copy of the text at this moment; a later change of the label needs another call.
// get_text() leaves out mnemonic underscores, which should not be read aloud.
void NameBy(Gtk::Widget& widget, Gtk::Label& label) {
  AtkObject* named = AccessibleOf(widget);
  AtkObject* name = AccessibleOf(label);
  Relate(named, ATK_RELATION_LABELLED_BY, name);
  Relate(name, ATK_RELATION_LABEL_FOR, named);
  atk_object_set_name(named, label.get_text().c_str());
}

void DescribeBy(Gtk::Widget& widget, Gtk::Widget& text) {
  AtkObject* described = AccessibleOf(widget);
  AtkObject* description = AccessibleOf(text);
  Relate(described, ATK_RELATION_DESCRIBED_BY, description);
  Relate(description, ATK_RELATION_DESCRIPTION_FOR, described);
}

void StopDescribing(Gtk::Widget& widget, Gtk::Widget& text) {
  AtkObject* described = AccessibleOf(widget);
  AtkObject* description = AccessibleOf(text);
  atk_object_remove_relationship(described, ATK_RELATION_DESCRIBED_BY, description);
  atk_object_remove_relationship(description, ATK_RELATION_DESCRIPTION_FOR, described);
}

void SetAccessibleName(Gtk::Widget& widget, const Glib::ustring& name) {
  atk_object_set_name(AccessibleOf(widget), name.c_str());
}

void SetAccessibleRole(Gtk::Widget& widget, AtkRole role) {
  atk_object_set_role(AccessibleOf(widget), role);
}

void MakeFocusableText(Gtk::Label& label) {
  label.set_selectable(true);
  label.set_can_focus(true);
  // A selectable label selects its whole text when it takes the focus; a
  // user who lands on it should hear it, not find it selected.
  // The slot is bound to the label, so it goes with it.
  label.signal_grab_focus().connect(
      [&label] {
        // The selection is cleared from the idle loop, once the focus change is over. mem_fun on
        // the label, unlike a lambda, lets sigc drop the call if the label is destroyed first.
        Glib::signal_idle().connect_once(
            sigc::bind(sigc::mem_fun(label, static_cast<void (Gtk::Label::*)(int, int)>(
                                                &Gtk::Label::select_region)),
                       0, 0));
      },
      true);
}

// The name passed to ObjectBase gives this class a GType of its own; without it the accessible
// type would be set on a class shared with other labels.
LiveLabel::LiveLabel() : Glib::ObjectBase("DravikLiveLabel") {
  // Set on the class of this type alone, before any of its accessibles.
  gtk_widget_class_set_accessible_type(GTK_WIDGET_GET_CLASS(gobj()), LiveLabelAccessibleType());
}

void EnableBusyState(Gtk::Window& window) {
  gtk_widget_class_set_accessible_type(GTK_WIDGET_GET_CLASS(window.gobj()),
                                       BusyWindowAccessibleType());
}

void SetAccessibleBusy(Gtk::Window& window, bool busy) {
  // Just null or not null counts, so the window's own pointer serves as the mark and nothing has
  // to be freed. It is set before the notification, so a listener that asks for the states at once
  // gets the new one.
  g_object_set_data(G_OBJECT(window.gobj()), kBusyMark, busy ? window.gobj() : nullptr);
  atk_object_notify_state_change(AccessibleOf(window), ATK_STATE_BUSY, busy);
}

Glib::ustring WithMnemonic(const Glib::ustring& text, std::u32string& taken) {
  Glib::ustring marked;
  bool placed = false;
  for (gunichar c : text) {
    if (c == '_') {
      marked += "__";
      continue;
    }
    // With 'n' taken, "next step" passes over its n and marks the e, giving "n_ext step"; then
    // "NEXT" finds n and e taken and becomes "NE_XT".
    if (!placed && IsMnemonicCandidate(c)) {
      char32_t lower = g_unichar_tolower(c);
      if (taken.find(lower) == std::u32string::npos) {
        taken += lower;
        marked += '_';
        placed = true;
      }
    }
    marked += c;
  }
  return marked;
}
