// Where things sit and what they show: the coordinate tables, the licence
// text, texts that are not UTF-8, and the sample distribution's pages in
// both languages with every text fitting its place.
#include <gtkmm/checkbutton.h>
#include <gtkmm/label.h>
#include <gtkmm/treeview.h>

#include "wizard/GuiString.h"
#include "wizard/WizardTesting.h"

namespace {

// Turns the positions of grid lines into the distances between neighbours, so n + 1 lines give n
// widths: {0, 33, 66, 100} becomes {33, 33, 34}. Starting at 1 keeps an empty list from reaching
// lines[i - 1].
std::vector<int> Widths(const std::vector<int>& lines) {
  std::vector<int> widths;
  for (std::size_t i = 1; i < lines.size(); ++i) widths.push_back(lines[i] - lines[i - 1]);
  return widths;
}

}  // namespace

// ---------------------------------------------------------- cell tables

TEST(CellTableTest, SharesPixelsAmongCells) {
  // Room to spare: every cell gets its share, the rest goes to the last.
  EXPECT_EQ(Widths(CellTable::CellLines(100, 3)), (std::vector<int>{33, 33, 34}));
  // The last line marks the right edge of the last cell. Here 1280 / 640 divides evenly, so no
  // remainder widens that cell.
  EXPECT_EQ(CellTable::CellLines(1280, 640).back(), 1280);
  EXPECT_EQ(Widths(CellTable::CellLines(1280, 640)), std::vector<int>(640, 2));
  // Fewer pixels than cells: one pixel a cell, running over the room.
  EXPECT_EQ(Widths(CellTable::CellLines(620, 640)), std::vector<int>(640, 1));
  // 100 / 480 would round down to no pixels at all; with one pixel a cell the last line lands at
  // 480, well past the room of 100.
  EXPECT_EQ(Widths(CellTable::CellLines(100, 480)), std::vector<int>(480, 1));
  EXPECT_EQ(CellTable::CellLines(0, 2), (std::vector<int>{0, 1, 2}));
}

// The table has 100 rows and 10 columns, so 400 x 200 pixels make cells of 40 x 2. Attach takes
// left, right, top, bottom: the button in columns 5 to 10 and rows 50 to 100 starts at 5 * 40 =
// 200 and 50 * 2 = 100 from the table's corner and measures 200 x 100.
TEST(CellTableTest, GivesEveryChildTheRectangleOfItsCells) {
  Gtk::Window window;
  window.set_default_size(420, 220);
  auto* table = Gtk::manage(new CellTable(100, 10));
  window.add(*table);
  auto* wide = Gtk::manage(new Gtk::Label("a label far wider than the cells it is given"));
  auto* corner = Gtk::manage(new Gtk::Button("button"));
  table->Attach(*wide, 0, 1, 0, 1);
  table->Attach(*corner, 5, 10, 50, 100);
  window.show_all();
  Gtk::Allocation allocation(7, 9, 400, 200);
  // Allocating by hand makes the numbers below independent of the size the window got. The origin
  // (7, 9) is not zero, so a child placed without adding the table's own position would be
  // noticed.
  table->size_allocate(allocation);

  Gtk::Allocation cells = wide->get_allocation();
  EXPECT_EQ(cells.get_x(), 7);
  EXPECT_EQ(cells.get_y(), 9);
  EXPECT_EQ(cells.get_width(), 40);
  EXPECT_EQ(cells.get_height(), 2);
  cells = corner->get_allocation();
  EXPECT_EQ(cells.get_x(), 7 + 200);
  EXPECT_EQ(cells.get_y(), 9 + 100);
  EXPECT_EQ(cells.get_width(), 200);
  EXPECT_EQ(cells.get_height(), 100);

  // The table asks for almost nothing, whatever its children ask for.
  int minimum = 0, natural = 0;
  table->get_preferred_width(minimum, natural);
  EXPECT_LE(natural, 1);
  table->get_preferred_height(minimum, natural);
  EXPECT_LE(natural, 1);

  // A removed child is no longer placed or listed.
  table->remove(*corner);
  EXPECT_EQ(table->get_children().size(), 1u);
  EXPECT_FALSE(table->CellsOf(*corner));
}

// ------------------------------------------------------------------ texts

TEST(ShowableTextTest, ReplacesBadBytesAndKeepsTheRest) {
  // U+FFFD is ef bf bd in UTF-8. Each stray byte becomes one such character, so the two Latin-2
  // bytes give two of them and the letters around them survive; a lead byte at the very end, with
  // nothing to follow it, gives one.
  struct Case {
    std::string bytes;
    std::string shown;
  } cases[] = {
      {"plain", "plain"},
      {"\xc3\xa1rv\xc3\xadzt\xc5\xb1r\xc5\x91", "\xc3\xa1rv\xc3\xadzt\xc5\xb1r\xc5\x91"},
      {"Telep\xedt\xe9s", "Telep\xef\xbf\xbdt\xef\xbf\xbds"},  // Latin-2 bytes
      {"cut in the middle \xc5", "cut in the middle \xef\xbf\xbd"},
      {"", ""},
  };
  for (const Case& c : cases) {
    Glib::ustring shown = ShowableText(c.bytes);
    EXPECT_TRUE(shown.validate()) << c.bytes;
    // Compared as bytes: the comparison operators of Glib::ustring go by the locale's collation,
    // which may treat different texts as equal.
    EXPECT_EQ(shown.raw(), c.shown) << c.bytes;
  }
}

// The texts are changed between LoadState and OpenWizard, so the window is built from the changed
// ones. Entry 1 is the title and entry 14 the label of Next; a missing text leaves the button
// blank, but it must stay visible and still turn the page.
TEST_F(WizardTest, TextsThatAreNotUtf8OrMissingStillShow) {
  LoadState();
  state_.messages.gui[1] = std::string("Be\xe1ll\xedt\xe1s");
  state_.messages.gui[14].reset();  // a text that the file did not supply
  state_.messages.gui[22] = std::string("N\xe9v");
  WizardWindow& wizard = OpenWizard();
  EXPECT_EQ(wizard.get_title().raw(), "Be\xef\xbf\xbdll\xef\xbf\xbdt\xef\xbf\xbds");
  EXPECT_EQ(wizard.NextButton().get_label(), "");
  EXPECT_TRUE(wizard.NextButton().get_visible());
  EXPECT_EQ(Unmarked(wizard.BackButton().get_label()), Gui(13));
  Press(wizard.NextButton());
  EXPECT_EQ(wizard.PageShown(), static_cast<int>(WizardPage::Licence));
}

// One COPYING file and the text the licence view must hold for it, both as raw bytes. The name
// becomes the end of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct LicenceCase {
  const char* name;
  std::string copying;
  std::string shown;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LicenceCase. Failures then show the case's name rather than a dump of the object.
void PrintTo(const LicenceCase& licence, std::ostream* out) { *out << licence.name; }

// WithParamInterface rather than TestWithParam: WizardTest already is a GoogleTest fixture, and
// TestWithParam would bring in a second Test base.
class LicenceTextTest : public WizardTest, public ::testing::WithParamInterface<LicenceCase> {};

TEST_P(LicenceTextTest, FillsTheViewLineByLine) {
  distribution_.Write("COPYING", GetParam().copying);
  WizardWindow& wizard = OpenWizard();
  EXPECT_EQ(wizard.LicenceView().get_buffer()->get_text().raw(), GetParam().shown);
}

// Line ends of all three kinds become one line feed, and a last line without an end gains one, but
// an empty file stays empty. At the limit, 254 bytes and the line feed make 255 and fit; 255 bytes
// leave no room for it, so "next" joins the line; of 300 bytes the last 45 are dropped along with
// the line feed.
INSTANTIATE_TEST_SUITE_P(
    Licence, LicenceTextTest,
    ::testing::Values(
        LicenceCase{"Empty", "", ""},
        LicenceCase{"LineEnds", "one\r\ntwo\rthree\nlast without end", "one\ntwo\nthree\nlast without end\n"},
        LicenceCase{"BlankLinesKept", "a\n\n\nb\n", "a\n\n\nb\n"},
        // A line and its line feed hold at most 255 bytes together.
        LicenceCase{"Line254KeepsItsLineFeed", std::string(254, 'a') + "\nnext\n",
                    std::string(254, 'a') + "\nnext\n"},
        LicenceCase{"Line255RunsOn", std::string(255, 'b') + "\nnext\n",
                    std::string(255, 'b') + "next\n"},
        LicenceCase{"LongerLineIsCut", std::string(300, 'c') + "\nnext\n",
                    std::string(255, 'c') + "next\n"},
        LicenceCase{"NotUtf8", "Licenc\xe9\n", "Licenc\xef\xbf\xbd\n"}),
    [](const ::testing::TestParamInfo<LicenceCase>& info) { return std::string(info.param.name); });

TEST_F(WizardTest, MissingCopyingAndLogoLeaveTheirPlacesEmpty) {
  distribution_.Remove("COPYING");
  distribution_.Remove("logo.xpm");
  WizardWindow& wizard = OpenWizard();
  EXPECT_EQ(wizard.LicenceView().get_buffer()->get_text(), "");
  EXPECT_EQ(wizard.PageShown(), static_cast<int>(WizardPage::Welcome));
  EXPECT_TRUE(wizard.NextButton().get_visible());
}

// ------------------------------------------------ the sample's pages fit

namespace {

// Every text-bearing widget that is drawn has at least the room it needs,
// and lies inside the window.
void ExpectEverythingFits(Gtk::Window& window, const std::string& where) {
  // A stack of widgets still to visit replaces recursion; the order of the visits does not matter
  // to the checks.
  std::vector<Gtk::Widget*> pending = {&window};
  int checked = 0;
  while (!pending.empty()) {
    Gtk::Widget* widget = pending.back();
    pending.pop_back();
    // Skipped before its children are pushed, so a hidden button or a notebook page not shown
    // drops out with all it contains; their allocations would say nothing about what is drawn.
    if (!widget->get_mapped()) continue;
    // A button is a container too, so the label inside it is visited and measured on its own as
    // well.
    if (auto* container = dynamic_cast<Gtk::Container*>(widget)) {
      for (Gtk::Widget* child : container->get_children()) pending.push_back(child);
    }
    bool bearsText = dynamic_cast<Gtk::Label*>(widget) || dynamic_cast<Gtk::Button*>(widget);
    if (!bearsText) continue;
    ++checked;
    Gtk::Allocation allocation = widget->get_allocation();
    int minimumWidth = 0, naturalWidth = 0, minimumHeight = 0, naturalHeight = 0;
    widget->get_preferred_width(minimumWidth, naturalWidth);
    // Asked for the width actually given, because a wrapping label needs more lines, and so more
    // height, the narrower it is.
    widget->get_preferred_height_for_width(allocation.get_width(), minimumHeight, naturalHeight);
    std::string name = where + ": " + G_OBJECT_TYPE_NAME(widget->gobj());
    if (auto* label = dynamic_cast<Gtk::Label*>(widget)) name += " \"" + label->get_text() + "\"";
    if (auto* button = dynamic_cast<Gtk::Button*>(widget)) name += " \"" + button->get_label() + "\"";
    EXPECT_GE(allocation.get_width(), minimumWidth) << name;
    EXPECT_GE(allocation.get_height(), minimumHeight) << name;
    int x = 0, y = 0;
    // Moves the widget's own corner (0, 0) into the window's coordinates. On failure x and y mean
    // nothing, so the checks stop here; the ASSERT leaves this helper, not the calling test.
    ASSERT_TRUE(widget->translate_coordinates(window, 0, 0, x, y)) << name;
    EXPECT_GE(x, 0) << name;
    EXPECT_GE(y, 0) << name;
    EXPECT_LE(x + allocation.get_width(), window.get_width()) << name;
    EXPECT_LE(y + allocation.get_height(), window.get_height()) << name;
  }
  // Without this a walk that met no text at all would pass.
  EXPECT_GE(checked, 2) << where;
}

}  // namespace

void PrintTo(Language language, std::ostream* out) {
  *out << (language == Language::English ? "English" : "Hungarian");
}

class SamplePagesTest : public WizardTest, public ::testing::WithParamInterface<Language> {
 protected:
  // DRAVIK_DIST_DIR is a string literal that the compiler joins with its neighbours; the single
  // quotes keep a path with spaces one word for the shell. The copies go to the current directory,
  // before the test body loads its state.
  SamplePagesTest() {
    // The sample distribution's own texts and script.
    Shell("cp '" DRAVIK_DIST_DIR "/english.lng' '" DRAVIK_DIST_DIR "/magyar.lng' '" DRAVIK_DIST_DIR
          "/Install.conf' .");
  }
};

TEST_P(SamplePagesTest, EveryPageFitsTheWindow) {
  LoadState(GetParam());
  WizardWindow& wizard = OpenWizard();
  EXPECT_EQ(wizard.get_width(), 640);
  EXPECT_EQ(wizard.get_height(), 480);
  ExpectEverythingFits(wizard, "welcome page");
  Press(wizard.NextButton());
  ExpectEverythingFits(wizard, "licence page");
  // The licence is not ticked yet, so Next stays on this page and opens the message window
  // measured below.
  Press(wizard.NextButton());
  std::vector<Gtk::Window*> messages = OtherWindows(wizard);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]->get_width(), 320);
  EXPECT_EQ(messages[0]->get_height(), 120);
  ExpectEverythingFits(*messages[0], "message window");

  wizard.LicenceAccept().set_active(true);
  Press(wizard.NextButton());
  // The prerequisite page is switched to when the worker has finished; measuring earlier would
  // check the licence page again. The options page runs no command and needs no wait.
  WaitForWorker();
  ExpectEverythingFits(wizard, "prerequisite page");
  Press(wizard.NextButton());
  // Both options are ticked so that the result page also has to hold the rows of the two setup
  // actions.
  wizard.SetuidOption().set_active(true);
  wizard.IpScriptsOption().set_active(true);
  ExpectEverythingFits(wizard, "options page");
  Press(wizard.NextButton());
  WaitForWorker();
  // Makes sure the installation got as far as its result, or the last check would measure the
  // options page a second time.
  ASSERT_EQ(wizard.PageShown(), static_cast<int>(WizardPage::Result));
  ExpectEverythingFits(wizard, "result page");
}

INSTANTIATE_TEST_SUITE_P(Languages, SamplePagesTest,
                         ::testing::Values(Language::English, Language::Hungarian),
                         [](const ::testing::TestParamInfo<Language>& info) {
                           return std::string(info.param == Language::English ? "English"
                                                                              : "Hungarian");
                         });
