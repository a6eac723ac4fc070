// Building the wizard window: the pages, the lists and the button row, the
// welcome page's warnings and the licence text.
#include <gdkmm/pixbuf.h>
#include <gtkmm/frame.h>
#include <gtkmm/image.h>
#include <gtkmm/scrollbar.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "shell/Probes.h"
#include "text/LineReader.h"
#include "wizard/GuiString.h"
#include "wizard/WidgetStyle.h"
#include "wizard/WizardWindow.h"
#include "wizard/XpmPicture.h"

namespace {

// Where the widgets of the window and of every page sit: (left, right, top,
// bottom) cells of the table that holds them.
struct Cells {
  int left, right, top, bottom;
};

// The window grid and each page table: 480 rows x 640 columns.
constexpr int kGridRows = 480, kGridColumns = 640;
constexpr Cells kNotebookCells{0, 620, 0, 420};
constexpr Cells kSeparatorCells{0, 615, 423, 427};
constexpr Cells kBackCells{205, 305, 435, 460};
constexpr Cells kNextCells{315, 415, 435, 460};
constexpr Cells kCancelCells{515, 615, 435, 460};
// Free room left of the buttons: what runs while the window waits.
constexpr Cells kProgressCells{0, 200, 435, 460};

// The welcome page.
constexpr Cells kLogoCells{0, 200, 0, 420};
constexpr Cells kWelcomeFrameCells{205, 620, 0, 420};
// The welcome grid inside its frame: 10 x 10.
constexpr Cells kWelcomeTextCells{0, 10, 0, 2};
constexpr Cells kRunningWarningCells{0, 10, 2, 4};
constexpr Cells kFooterCells{0, 10, 8, 10};
constexpr Cells kRootWarningCells{0, 10, 2, 8};
constexpr Cells kRootWarningBelowRunningCells{0, 10, 3, 8};

// The content grid of pages 1 to 4: 100 x 100, on the page at the
// notebook's cells.
constexpr Cells kHeadingCells{0, 100, 0, 4};
constexpr Cells kSubHeadingCells{0, 100, 5, 9};
constexpr Cells kHeadingRuleCells{0, 100, 10, 12};
constexpr Cells kLicenceViewCells{0, 97, 14, 95};
constexpr Cells kLicenceScrollBarCells{98, 100, 14, 95};
constexpr Cells kLicenceAcceptCells{0, 50, 96, 100};
constexpr Cells kListCells{0, 100, 14, 95};
constexpr Cells kSetuidTextCells{0, 50, 15, 40};
constexpr Cells kSetuidOptionCells{55, 100, 25, 30};
constexpr Cells kIpScriptsTextCells{0, 50, 45, 70};
constexpr Cells kIpScriptsOptionCells{55, 100, 55, 60};

constexpr int kLabelColumnWidth = 500;

void Place(CellTable& table, Gtk::Widget& widget, Cells cells) {
  table.Attach(widget, cells.left, cells.right, cells.top, cells.bottom);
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

// The XPM picture at `path`: read by the quick reader when it is of the
// usual form, else by the toolkit; null when neither can read it.
Glib::RefPtr<Gdk::Pixbuf> LoadPicture(const std::string& path) {
  std::string text;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size < (16 << 20)) {
    text.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t got = ::read(fd, text.data() + done, text.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    text.resize(done);
  }
  if (fd >= 0) ::close(fd);
  if (std::optional<XpmPicture> picture = ReadSimpleXpm(text)) {
    Glib::RefPtr<Gdk::Pixbuf> pixbuf =
        Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, picture->width, picture->height);
    auto rowBytes = static_cast<std::size_t>(picture->width) * 4;
    for (int y = 0; y < picture->height; ++y) {
      std::memcpy(pixbuf->get_pixels() + static_cast<std::size_t>(y) * pixbuf->get_rowstride(),
                  picture->rgba.data() + static_cast<std::size_t>(y) * rowBytes, rowBytes);
    }
    return pixbuf;
  }
  try {
    return Gdk::Pixbuf::create_from_file(path);
  } catch (const Glib::Error&) {
    return {};
  }
}

}  // namespace

WizardWindow::WizardWindow(InstallerState& state) : state_(state), worker_(state) {
  current_page_ = 0;
  set_border_width(10);
  set_size_request(640, 480);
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
  HideBack();
  if (!IsSuperUser()) {
    // An ordinary user cannot leave the welcome page; the warning that says
    // why comes with the welcome tests.
    welcome_footer_->hide();
    next_.hide();
  }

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

WizardWindow::~WizardWindow() = default;

Glib::ustring WizardWindow::Text(std::size_t index) const {
  return ShowableText(state_.messages.Gui(index));
}

CellTable& WizardWindow::AddPage() {
  auto* page = Gtk::manage(new CellTable(kGridRows, kGridColumns));
  notebook_.append_page(*page);
  return *page;
}

WizardWindow::ContentGrid WizardWindow::AddContentGrid(std::size_t heading,
                                                       std::size_t subHeading) {
  auto* content = Gtk::manage(new CellTable(100, 100));
  Place(AddPage(), *content, kNotebookCells);
  Gtk::Label* headingLabel = NewLabel(Text(heading), false);
  Place(*content, *headingLabel, kHeadingCells);
  Place(*content, *NewLabel(Text(subHeading), false), kSubHeadingCells);
  Place(*content, *NewRule(), kHeadingRuleCells);
  return {*content, *headingLabel};
}

void WizardWindow::BuildWelcomePage() {
  CellTable& page = AddPage();

  auto* logoFrame = Gtk::manage(new Gtk::Frame());
  Place(page, *logoFrame, kLogoCells);
  // The picture's transparent pixels let the frame's background through.
  // No picture: the frame stays empty.
  if (Glib::RefPtr<Gdk::Pixbuf> logo = LoadPicture("logo.xpm")) {
    logoFrame->add(*Gtk::manage(new Gtk::Image(logo)));
  }

  auto* welcomeFrame = Gtk::manage(new Gtk::Frame());
  Place(page, *welcomeFrame, kWelcomeFrameCells);
  welcome_grid_ = Gtk::manage(new CellTable(10, 10));
  welcomeFrame->add(*welcome_grid_);

  Place(*welcome_grid_, *NewLabel(Text(GuiText::Welcome), true), kWelcomeTextCells);
  welcome_footer_ = NewLabel(Text(GuiText::WelcomeFooter), true);
  Place(*welcome_grid_, *welcome_footer_, kFooterCells);
}

void WizardWindow::StartWelcomeTests() {
  if (product_test_ || welcome_tests_done_) return;
  product_test_ = StartProductRunningTest(state_.Shell());
}

void WizardWindow::FinishWelcomeTests() {
  if (welcome_tests_done_) return;
  StartWelcomeTests();
  welcome_tests_done_ = true;
  bool running = FinishProductRunningTest(state_.Shell(), *product_test_);
  product_test_.reset();
  if (running) {
    running_warning_ = NewLabel(Text(GuiText::RunningWarning), true);
    running_warning_->set_justify(Gtk::JUSTIFY_FILL);
    MakeWarning(*running_warning_);
    Place(*welcome_grid_, *running_warning_, kRunningWarningCells);
    running_warning_->show();
  }
  TestSuperUser();
}

void WizardWindow::BuildLicencePage() {
  auto [content, heading] = AddContentGrid(GuiText::LicenceHeading, GuiText::LicenceSubHeading);
  heading.set_justify(Gtk::JUSTIFY_LEFT);

  // Made here rather than with the window: a program's first text view
  // costs milliseconds that the first frame need not wait for.
  licence_view_ = Gtk::manage(new Gtk::TextView());
  licence_view_->set_editable(false);
  licence_view_->set_cursor_visible(false);
  licence_view_->set_wrap_mode(Gtk::WRAP_CHAR);
  licence_view_->set_left_margin(3);
  licence_view_->set_right_margin(3);
  Glib::RefPtr<Gtk::Adjustment> scrolling = Gtk::Adjustment::create(0, 0, 0);
  licence_view_->set_vadjustment(scrolling);
  Place(content, *licence_view_, kLicenceViewCells);
  Place(content, *Gtk::manage(new Gtk::Scrollbar(scrolling, Gtk::ORIENTATION_VERTICAL)),
        kLicenceScrollBarCells);

  licence_accept_.set_label(Text(GuiText::LicenceAccept));
  Place(content, licence_accept_, kLicenceAcceptCells);
}

void WizardWindow::BuildTwoColumnList(CellTable& content, Gtk::TreeView& view,
                                      Glib::RefPtr<Gtk::ListStore>& store, std::size_t labelTitle,
                                      std::size_t statusTitle) {
  store = Gtk::ListStore::create(columns_);
  view.set_model(store);
  view.append_column(Text(labelTitle), columns_.label);
  view.append_column(Text(statusTitle), columns_.status);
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
  CellTable& content =
      AddContentGrid(GuiText::PrerequisiteHeading, GuiText::PrerequisiteSubHeading).content;
  BuildTwoColumnList(content, prerequisite_view_, prerequisite_store_,
                     GuiText::PrerequisiteNameColumn, GuiText::PrerequisiteStatusColumn);
}

void WizardWindow::BuildOptionsPage() {
  CellTable& content = AddContentGrid(GuiText::OptionsHeading, GuiText::OptionsSubHeading).content;
  Place(content, *NewLabel(Text(GuiText::SetUidExplanation), true), kSetuidTextCells);
  setuid_option_.set_label(Text(GuiText::SetUidOption));
  Place(content, setuid_option_, kSetuidOptionCells);
  Place(content, *NewLabel(Text(GuiText::IpScriptsExplanation), true), kIpScriptsTextCells);
  ip_scripts_option_.set_label(Text(GuiText::IpScriptsOption));
  Place(content, ip_scripts_option_, kIpScriptsOptionCells);
}

void WizardWindow::BuildResultPage() {
  CellTable& content = AddContentGrid(GuiText::ResultHeading, GuiText::ResultSubHeading).content;
  BuildTwoColumnList(content, result_view_, result_store_, GuiText::ResultCommandColumn,
                     GuiText::ResultStatusColumn);
}

void WizardWindow::BuildButtonRow() {
  Place(window_grid_, *NewRule(), kSeparatorCells);
  back_.set_label(Text(GuiText::Back));
  next_.set_label(Text(GuiText::Next));
  cancel_.set_label(Text(GuiText::Cancel));
  Place(window_grid_, back_, kBackCells);
  Place(window_grid_, next_, kNextCells);
  Place(window_grid_, cancel_, kCancelCells);
  back_.signal_clicked().connect([this] { OnBackNext(Step::Back); });
  next_.signal_clicked().connect([this] { OnBackNext(Step::Next); });
  cancel_.signal_clicked().connect([this] { hide(); });

  // Shown only while commands run.
  progress_label_.set_ellipsize(Pango::ELLIPSIZE_END);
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
}

void WizardWindow::TestSuperUser() {
  if (IsSuperUser()) return;
  root_warning_ = NewLabel(Text(GuiText::RootWarning), true);
  MakeWarning(*root_warning_);
  Place(*welcome_grid_, *root_warning_,
        IsProductRunning(state_.Shell()) ? kRootWarningBelowRunningCells : kRootWarningCells);
  root_warning_->show();
}
