// Building the wizard window: the pages, the lists and the button row, the
// welcome page's warnings and the licence text.
#include <gdkmm/pixbuf.h>
#include <gtkmm/frame.h>
#include <gtkmm/image.h>
#include <gtkmm/scrollbar.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "shell/Probes.h"
#include "text/LineReader.h"
#include "text/Process.h"
#include "wizard/GuiString.h"
#include "wizard/PageLayout.h"
#include "wizard/WidgetStyle.h"
#include "wizard/WizardWindow.h"
#include "wizard/LogoPicture.h"

namespace {

using namespace PageLayout;

void Place(CellTable& table, Gtk::Widget& widget, Cells cells) {
  table.Attach(widget, cells.left, cells.right, cells.top, cells.bottom);
}

// Whether the product-running test can work: its ps writes the capture
// file through the shell. Root always can; an ordinary user often cannot, in
// a distribution that belongs to root, and the test is left out then rather
// than end the window before it has said why it offers no Next.
bool ProductTestCanWork() {
  if (IsSuperUser()) return true;
  const std::string capture(kCaptureFileName);
  if (::access(capture.c_str(), W_OK) == 0) return true;
  return errno == ENOENT && ::access(".", W_OK | X_OK) == 0;
}

// A rule across its cells: a thin line in the middle of them.
Gtk::Separator* NewRule() {
  auto* rule = Gtk::manage(new Gtk::Separator(Gtk::ORIENTATION_HORIZONTAL));
  rule->set_valign(Gtk::ALIGN_CENTER);
  return rule;
}

// A label as the wizard's toolkit made them: centred lines.
Gtk::Label* NewLabel(const Glib::ustring& text, bool wrap) {
  auto* label = Gtk::manage(new Gtk::Label(text));
  label->set_justify(Gtk::JUSTIFY_CENTER);
  label->set_line_wrap(wrap);
  return label;
}

// The picture at `path`; null when it cannot be read.
Glib::RefPtr<Gdk::Pixbuf> LoadPicture(const std::string& path) {
  GdkPixbuf* picture = ReadLogoPicture(path);
  return picture ? Glib::wrap(picture) : Glib::RefPtr<Gdk::Pixbuf>();
}

Glib::ustring WarningText(const Glib::ustring& word, const Glib::ustring& text) {
  // A sign and a word, so the warning does not rest on its colour alone.
  return "\u26A0 " + word + " " + text;
}

// A line above a list that is read first: it takes the focus.
void PlaceSummaryLine(CellTable& content, Gtk::Label& line) {
  line.set_line_wrap(true);
  line.set_xalign(0.0f);
  line.set_yalign(0.0f);
  MakeFocusableText(line);
  Place(content, line, kSummaryCells);
}

}  // namespace

WizardWindow::WizardWindow(InstallerState& state)
    : Glib::ObjectBase("DravikWizardWindow"), state_(state), worker_(state) {
  EnableBusyState(*this);
  current_page_ = 0;
  set_border_width(kWindowBorder);
  set_size_request(kWindowWidth, kWindowHeight);
  set_title(Text(GuiText::Title));
  set_position(Gtk::WIN_POS_CENTER);
  ApplyWizardLook(*this);
  add(window_grid_);

  notebook_.set_show_tabs(false);
  notebook_.set_show_border(false);
  Place(window_grid_, notebook_, kNotebookCells);

  BuildWelcomePage();
  BuildButtonRow();

  show_all();
  // The focus is shown from the first frame, not only once a key is pressed.
  set_focus_visible(true);
  property_focus_visible().signal_changed().connect([this] {
    if (!get_focus_visible()) set_focus_visible(true);
  });
  HideBack();
  if (!IsSuperUser()) {
    // An ordinary user cannot leave the welcome page; the warning that says
    // why comes with the welcome tests.
    welcome_footer_->hide();
    next_.hide();
  }
  SetUpKeyboard();

  // The welcome tests and the pages behind the welcome page come once the
  // window has been drawn: the window comes up sooner, and all of it is
  // there long before a user can press Next (which finishes it at the
  // latest).
  first_draw_ = signal_draw().connect(
      [this](const Cairo::RefPtr<Cairo::Context>&) {
        first_draw_.disconnect();
        // A slot of the window's own: gone with the window, should the
        // window go first.
        Glib::signal_idle().connect_once(sigc::mem_fun(*this, &WizardWindow::FinishStartUp));
        return false;
      },
      false);
}

void WizardWindow::FinishStartUp() {
  // What the first frame drew goes to the X server before the work below.
  get_display()->flush();
  // ps runs while the pages are built.
  StartWelcomeTests();
  BuildHiddenPages();
  FinishWelcomeTests();
}

void WizardWindow::BuildHiddenPages() {
  if (hidden_pages_built_) return;
  hidden_pages_built_ = true;
  int first = notebook_.get_n_pages();
  BuildLicencePage();
  ReadLicenceText();
  BuildPrerequisitePage();
  BuildOptionsPage();
  BuildResultPage();
  for (int page = first; page < notebook_.get_n_pages(); ++page) {
    notebook_.get_nth_page(page)->show_all();
  }
}

WizardWindow::~WizardWindow() { page_focus_.disconnect(); }

Glib::ustring WizardWindow::Text(std::size_t index) const {
  return ShowableText(state_.messages.Gui(index));
}

Glib::ustring WizardWindow::Mnemonic(const Glib::ustring& text, std::u32string& taken) {
  return WithMnemonic(text, taken);
}

void WizardWindow::DescribeByWelcome(Gtk::Widget& widget, bool described, bool skipFirst) {
  for (std::size_t at = skipFirst ? 1 : 0; at < welcome_texts_.size(); ++at) {
    if (described) {
      DescribeBy(widget, *welcome_texts_[at]);
    } else {
      StopDescribing(widget, *welcome_texts_[at]);
    }
  }
}

void WizardWindow::DescribeButtonsByWelcome(bool described) {
  if (described == buttons_described_) return;
  buttons_described_ = described;
  for (Gtk::Button* button : {&next_, &cancel_}) DescribeByWelcome(*button, described, false);
}

CellTable& WizardWindow::AddPage() {
  auto* page = Gtk::manage(new CellTable(kGridRows, kGridColumns));
  notebook_.append_page(*page);
  return *page;
}

WizardWindow::ContentGrid WizardWindow::AddContentGrid(std::size_t heading,
                                                       std::size_t subHeading) {
  auto* content = Gtk::manage(new CellTable(kContentRows, kContentColumns));
  Place(AddPage(), *content, kNotebookCells);
  Gtk::Label* headingLabel = NewLabel(Text(heading), false);
  Place(*content, *headingLabel, kHeadingCells);
  Gtk::Label* subHeadingLabel = NewLabel(Text(subHeading), false);
  Place(*content, *subHeadingLabel, kSubHeadingCells);
  Place(*content, *NewRule(), kHeadingRuleCells);
  // The page is named by its heading and described by its sub-heading, so
  // that entering it says what a sighted user reads at its top.
  SetAccessibleRole(*content, ATK_ROLE_PANEL);
  NameBy(*content, *headingLabel);
  DescribeBy(*content, *subHeadingLabel);
  SetAccessibleRole(*headingLabel, ATK_ROLE_HEADING);
  return {*content, *headingLabel, *subHeadingLabel};
}

void WizardWindow::BuildWelcomePage() {
  CellTable& page = AddPage();

  auto* logoFrame = Gtk::manage(new Gtk::Frame());
  Place(page, *logoFrame, kLogoCells);
  // The picture's transparent pixels let the frame's background through.
  // No picture: the frame stays empty.
  if (Glib::RefPtr<Gdk::Pixbuf> logo = LoadPicture("logo.xpm")) {
    auto* picture = Gtk::manage(new Gtk::Image(logo));
    SetAccessibleName(*picture, Text(GuiText::LogoName));
    logoFrame->add(*picture);
  }

  auto* welcomeFrame = Gtk::manage(new Gtk::Frame());
  Place(page, *welcomeFrame, kWelcomeFrameCells);
  welcome_grid_ = Gtk::manage(new CellTable(kWelcomeRows, kWelcomeColumns));
  welcomeFrame->add(*welcome_grid_);

  Gtk::Label* welcome = NewLabel(Text(GuiText::Welcome), true);
  Place(*welcome_grid_, *welcome, kWelcomeTextCells);
  welcome_footer_ = NewLabel(Text(GuiText::WelcomeFooter), true);
  Place(*welcome_grid_, *welcome_footer_, kFooterCells);
  // The page has no heading: its welcome text names it.
  SetAccessibleRole(page, ATK_ROLE_PANEL);
  NameBy(page, *welcome);
  welcome_texts_ = {welcome};
  if (IsSuperUser()) welcome_texts_.push_back(welcome_footer_);
  DescribeByWelcome(page, true, true);
}

void WizardWindow::StartWelcomeTests() {
  if (product_test_ || welcome_tests_done_ || !ProductTestCanWork()) return;
  product_test_ = StartProductRunningTest(state_.Shell());
}

void WizardWindow::FinishWelcomeTests() {
  if (welcome_tests_done_) return;
  StartWelcomeTests();
  welcome_tests_done_ = true;
  bool running =
      product_test_ && WizardAnswered(state_.Shell(), FinishProductRunningTest(state_.Shell(), *product_test_));
  product_test_.reset();
  if (running) {
    running_warning_ = NewLabel(WarningText(Text(GuiText::WarningWord), Text(GuiText::RunningWarning)), true);
    running_warning_->set_justify(Gtk::JUSTIFY_FILL);
    MakeWarning(*running_warning_);
    AddWelcomeText(*running_warning_);
    Place(*welcome_grid_, *running_warning_, kRunningWarningCells);
    running_warning_->show();
  }
  TestSuperUser();
}

void WizardWindow::BuildLicencePage() {
  auto [content, heading, subHeading] =
      AddContentGrid(GuiText::LicenceHeading, GuiText::LicenceSubHeading);
  heading.set_justify(Gtk::JUSTIFY_LEFT);

  // Made here rather than with the window: a program's first text view
  // costs milliseconds that the first frame need not wait for.
  licence_view_ = Gtk::manage(new Gtk::TextView());
  // Read-only, with a visible caret that the arrow and page keys move, so a
  // screen reader follows the reading line by line.
  licence_view_->set_editable(false);
  licence_view_->set_cursor_visible(true);
  licence_view_->set_wrap_mode(Gtk::WRAP_CHAR);
  licence_view_->set_left_margin(3);
  licence_view_->set_right_margin(3);
  Glib::RefPtr<Gtk::Adjustment> scrolling = Gtk::Adjustment::create(0, 0, 0);
  licence_view_->set_vadjustment(scrolling);
  Place(content, *licence_view_, kLicenceViewCells);
  Place(content, *Gtk::manage(new Gtk::Scrollbar(scrolling, Gtk::ORIENTATION_VERTICAL)),
        kLicenceScrollBarCells);

  std::u32string taken = button_mnemonics_;
  licence_accept_.set_label(Mnemonic(Text(GuiText::LicenceAccept), taken));
  licence_accept_.set_use_underline(true);
  Place(content, licence_accept_, kLicenceAcceptCells);
  NameBy(*licence_view_, heading);
  DescribeBy(*licence_view_, subHeading);
}

void WizardWindow::BuildTwoColumnList(CellTable& content, Gtk::TreeView& view,
                                      Glib::RefPtr<Gtk::ListStore>& store, std::size_t labelTitle,
                                      std::size_t statusTitle) {
  store = Gtk::ListStore::create(columns_);
  view.set_model(store);
  view.append_column(Text(labelTitle), columns_.label);
  view.append_column(Text(statusTitle), columns_.status);
  view.set_tooltip_column(2);  // columns_.detail
  Gtk::TreeViewColumn* labelColumn = view.get_column(0);
  labelColumn->set_sizing(Gtk::TREE_VIEW_COLUMN_FIXED);
  labelColumn->set_fixed_width(kLabelColumnWidth);
  view.set_enable_search(false);
  // The list scrolls inside its place when its rows do not fit.
  auto* scrolled = Gtk::manage(new Gtk::ScrolledWindow());
  scrolled->set_shadow_type(Gtk::SHADOW_IN);
  scrolled->add(view);
  Place(content, *scrolled, kListCells);
}

void WizardWindow::BuildPrerequisitePage() {
  auto [content, heading, subHeading] =
      AddContentGrid(GuiText::PrerequisiteHeading, GuiText::PrerequisiteSubHeading);
  PlaceSummaryLine(content, prerequisite_line_);
  prerequisite_line_.set_no_show_all(true);
  BuildTwoColumnList(content, prerequisite_view_, prerequisite_store_,
                     GuiText::PrerequisiteNameColumn, GuiText::PrerequisiteStatusColumn);
  NameBy(prerequisite_view_, heading);
  DescribeBy(prerequisite_view_, subHeading);
}

void WizardWindow::BuildOptionsPage() {
  CellTable& content = AddContentGrid(GuiText::OptionsHeading, GuiText::OptionsSubHeading).content;
  Gtk::Label* setuidText = NewLabel(Text(GuiText::SetUidExplanation), true);
  Place(content, *setuidText, kSetuidTextCells);
  std::u32string taken = button_mnemonics_;
  setuid_option_.set_label(Mnemonic(Text(GuiText::SetUidOption), taken));
  setuid_option_.set_use_underline(true);
  Place(content, setuid_option_, kSetuidOptionCells);
  Gtk::Label* ipScriptsText = NewLabel(Text(GuiText::IpScriptsExplanation), true);
  Place(content, *ipScriptsText, kIpScriptsTextCells);
  ip_scripts_option_.set_label(Mnemonic(Text(GuiText::IpScriptsOption), taken));
  ip_scripts_option_.set_use_underline(true);
  Place(content, ip_scripts_option_, kIpScriptsOptionCells);
  // Each option is explained by the text beside it.
  DescribeBy(setuid_option_, *setuidText);
  DescribeBy(ip_scripts_option_, *ipScriptsText);
}

void WizardWindow::BuildResultPage() {
  auto [content, heading, subHeading] =
      AddContentGrid(GuiText::ResultHeading, GuiText::ResultSubHeading);
  PlaceSummaryLine(content, result_summary_);
  BuildTwoColumnList(content, result_view_, result_store_, GuiText::ResultCommandColumn,
                     GuiText::ResultStatusColumn);
  NameBy(result_view_, heading);
  DescribeBy(result_view_, result_summary_);
}

void WizardWindow::BuildButtonRow() {
  Place(window_grid_, *NewRule(), kSeparatorCells);
  // Alt with a letter of each button presses it; Finish, which takes the
  // place of the three, gets its letter first (AddFinishButton).
  finish_label_ = Mnemonic(Text(GuiText::Finish), button_mnemonics_);
  for (auto [button, text] : {std::pair{&back_, GuiText::Back}, std::pair{&next_, GuiText::Next},
                              std::pair{&cancel_, GuiText::Cancel}}) {
    button->set_label(Mnemonic(Text(text), button_mnemonics_));
    button->set_use_underline(true);
  }
  Place(window_grid_, back_, kBackCells);
  Place(window_grid_, next_, kNextCells);
  Place(window_grid_, cancel_, kCancelCells);
  back_.signal_clicked().connect([this] { OnBackNext(Step::Back); });
  next_.signal_clicked().connect([this] { OnBackNext(Step::Next); });
  cancel_.signal_clicked().connect([this] { hide(); });

  // Shown only while commands run; it has the focus then, and a screen
  // reader reads each command as it starts.
  progress_label_.set_ellipsize(Pango::ELLIPSIZE_END);
  MakeFocusableText(progress_label_);
  progress_label_.set_xalign(0.0f);
  progress_box_.pack_start(progress_spinner_, Gtk::PACK_SHRINK);
  progress_box_.pack_start(progress_label_, Gtk::PACK_EXPAND_WIDGET);
  progress_box_.set_no_show_all(true);
  progress_spinner_.show();
  progress_label_.show();
  Place(window_grid_, progress_box_, kProgressCells);
}

void WizardWindow::ReadLicenceText() {
  LineReader reader;
  if (!reader.Open(state_.programDir + "/COPYING")) return;
  Glib::RefPtr<Gtk::TextBuffer> buffer = licence_view_->get_buffer();
  while (!reader.AtEnd()) {
    // A line and its line feed together hold at most 255 bytes, so a line
    // of 255 bytes or more runs on into the next one.
    ShortText line = reader.ReadLine() + "\n";
    buffer->insert_at_cursor(ShowableText(line.view()));
  }
  // Part of a licence is no licence to agree to.
  if (reader.ReadFailed()) {
    WriteOut("Error: cannot read " + reader.Path() + "\n");
    EndProcess(kExitIoError);
  }
  // Reading starts at the top.
  buffer->place_cursor(buffer->begin());
}

void WizardWindow::AddWelcomeText(Gtk::Label& text) {
  SetAccessibleRole(text, ATK_ROLE_ALERT);
  // The descriptions follow the texts' order on the page: a warning stands
  // above the footer.
  Gtk::Widget& page = *notebook_.get_nth_page(static_cast<int>(WizardPage::Welcome));
  bool buttons = buttons_described_;
  DescribeButtonsByWelcome(false);
  DescribeByWelcome(page, false, true);
  auto footer = std::find(welcome_texts_.begin(), welcome_texts_.end(), welcome_footer_);
  welcome_texts_.insert(footer, &text);
  DescribeByWelcome(page, true, true);
  DescribeButtonsByWelcome(buttons);
}

void WizardWindow::TestSuperUser() {
  if (IsSuperUser()) return;
  root_warning_ = NewLabel(WarningText(Text(GuiText::WarningWord), Text(GuiText::RootWarning)), true);
  MakeWarning(*root_warning_);
  AddWelcomeText(*root_warning_);
  bool running = ProductTestCanWork() && WizardAnswered(state_.Shell(), IsProductRunning(state_.Shell()));
  Place(*welcome_grid_, *root_warning_, running ? kRootWarningBelowRunningCells : kRootWarningCells);
  root_warning_->show();
}
