// The distribution check measures the wizard's texts without the toolkit,
// from wizard/PageLayout.h and Pango. These tests hold its figures against
// the wizard itself: every place the check names is the rectangle that the
// wizard gives that text, and every size the check computes for a text is
// the size the toolkit asks for it.
#include <gtkmm/checkbutton.h>
#include <gtkmm/label.h>
#include <gtkmm/treeview.h>

#include <map>

#include "check/TextFit.h"
#include "wizard/PageLayout.h"
#include "wizard/WizardTesting.h"

namespace {

// Every widget under `root` whose text is `text`: labels outside buttons,
// and buttons by their label.
Gtk::Widget* FindShowing(Gtk::Widget& root, const std::string& text, bool button) {
  std::vector<Gtk::Widget*> pending = {&root};
  while (!pending.empty()) {
    Gtk::Widget* widget = pending.back();
    pending.pop_back();
    if (!widget->get_visible()) continue;
    auto* asButton = dynamic_cast<Gtk::Button*>(widget);
    if (button && asButton && Unmarked(asButton->get_label()) == text) return widget;
    auto* label = dynamic_cast<Gtk::Label*>(widget);
    if (!button && label && label->get_text() == text &&
        !dynamic_cast<Gtk::Button*>(label->get_parent()))
      return widget;
    if (asButton) continue;
    if (auto* container = dynamic_cast<Gtk::Container*>(widget)) {
      for (Gtk::Widget* child : container->get_children()) pending.push_back(child);
    }
  }
  return nullptr;
}

}  // namespace

TEST_F(WizardTest, TheCheckMeasuresEveryTextInItsPlaceAsTheWizardShowsIt) {
  WizardWindow& wizard = OpenWizard();
  WaitForWelcomeTests();
  Settle();
  TextMeasure measure;
  int verified = 0;
  for (const TextPlace& place : WizardTextPlaces()) {
    if (place.widget == TextWidget::ListCell || place.widget == TextWidget::ColumnTitle) continue;
    std::string text = Gui(static_cast<int>(place.index));
    bool button = place.widget == TextWidget::Button || place.widget == TextWidget::CheckButton;
    Gtk::Widget* widget = FindShowing(wizard, text, button);
    // The warnings, Finish and the message window are not there now.
    if (!widget) continue;
    ++verified;
    Gtk::Allocation allocation = widget->get_allocation();
    EXPECT_EQ(allocation.get_width(), place.width) << text << " " << place.what;
    EXPECT_EQ(allocation.get_height(), place.height) << text << " " << place.what;
    PixelSize needs = measure.Needs(place, text);
    int minimum = 0, natural = 0;
    if (place.widget == TextWidget::Wrapped) {
      widget->get_preferred_height_for_width(place.width, minimum, natural);
      EXPECT_EQ(natural, needs.height) << text;
      continue;
    }
    widget->get_preferred_width(minimum, natural);
    EXPECT_EQ(natural, needs.width) << text << " " << place.what;
    widget->get_preferred_height(minimum, natural);
    EXPECT_EQ(natural, needs.height) << text << " " << place.what;
  }
  // Welcome text and footer, four headings and sub-headings, Next and
  // Cancel (Back is hidden on the welcome page), the licence box, two
  // explanations and two option boxes.
  EXPECT_EQ(verified, 17);

  // The lists: the first column as wide as the layout says, the status
  // column taking the rest; a title needs no more than the check allows.
  std::map<std::size_t, TextPlace> places;
  for (const TextPlace& place : WizardTextPlaces()) places.emplace(place.index, place);
  Gtk::TreeView& view = wizard.PrerequisiteView();
  EXPECT_EQ(view.get_column(0)->get_width(), PageLayout::kLabelColumnWidth);
  EXPECT_EQ(view.get_column(1)->get_width(), places.at(GuiText::PrerequisiteStatusColumn).width);
  for (int column = 0; column < 2; ++column) {
    const TextPlace& place = places.at(GuiText::PrerequisiteNameColumn + column);
    Gtk::Widget* header = view.get_column(column)->get_button();
    ASSERT_TRUE(header);
    int minimum = 0, natural = 0;
    header->get_preferred_width(minimum, natural);
    PixelSize needs = measure.Needs(place, Gui(static_cast<int>(place.index)));
    EXPECT_LE(natural, needs.width);
    header->get_preferred_height(minimum, natural);
    EXPECT_LE(natural, needs.height);
  }
}
