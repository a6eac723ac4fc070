// The wizard window: five pages (welcome, licence, prerequisites, options,
// result) in a notebook without tabs, and the Back, Next and Cancel buttons
// below them. Back and Next move between the pages and perform the action of
// the page entered; the prerequisite check and the installation run on a
// worker thread while the window stays responsive.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/label.h>
#include <gtkmm/liststore.h>
#include <gtkmm/notebook.h>
#include <gtkmm/spinner.h>
#include <gtkmm/textview.h>
#include <gtkmm/treeview.h>
#include <gtkmm/window.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/InstallerState.h"
#include "engine/WizardSteps.h"
#include "shell/RunShell.h"
#include "wizard/Accessibility.h"
#include "wizard/CellTable.h"
#include "wizard/CommandWorker.h"
#include "wizard/PageLayout.h"

enum class WizardPage { Welcome = 0, Licence = 1, Prerequisites = 2, Options = 3, Result = 4 };
// The value past the last page; it names no page.
inline constexpr int kPastLastPage = 5;

enum class Step { Back, Next };

// One row of a two-column list as it is shown.
struct ListRow {
  std::string label;
  std::string status;
  friend bool operator==(const ListRow&, const ListRow&) = default;
};

class WizardWindow : public Gtk::Window {
 public:
  // Builds the window and its pages, runs the product-running and super-user
  // tests and reads the licence text. Only the welcome page without its
  // warnings is there for the first frame; the rest follows right after it
  // (see FinishStartUp), or at the first press of Back or Next. The toolkit
  // must be initialised.
  explicit WizardWindow(InstallerState& state);
  ~WizardWindow() override;

  // The Back and Next buttons' handler.
  void OnBackNext(Step step);

  // The status the process ends with once the window is closed: 1 when the
  // last installation failed, else 0.
  int ExitStatus() const;

  // What the window shows, for the page renderer and the tests.
  int CurrentPage() const { return current_page_; }
  int PageShown() const { return notebook_.get_current_page(); }
  int PagesBuilt() const { return notebook_.get_n_pages(); }
  // Whether the product-running and super-user tests have shown their
  // outcome on the welcome page.
  bool WelcomeTestsDone() const { return welcome_tests_done_; }
  bool Busy() const { return worker_.Running(); }
  // The command line running now, shown beside the spinner while the
  // window waits for commands.
  Glib::ustring RunningCommand() const { return progress_label_.get_text(); }
  Gtk::Label& ProgressLine() { return progress_label_; }
  // The line that the result page starts with, and the one that says on the
  // prerequisite page what is missing (hidden when nothing is).
  Gtk::Label& ResultSummary() { return result_summary_; }
  Gtk::Label& PrerequisiteLine() { return prerequisite_line_; }
  bool ProgressShown() const { return progress_box_.get_visible(); }
  std::vector<ListRow> PrerequisiteRows() const { return Rows(prerequisite_store_); }
  Gtk::TreeView& PrerequisiteView() { return prerequisite_view_; }
  Gtk::TreeView& ResultView() { return result_view_; }
  std::vector<ListRow> ResultRows() const { return Rows(result_store_); }
  Gtk::Button& BackButton() { return back_; }
  Gtk::Button& NextButton() { return next_; }
  Gtk::Button& CancelButton() { return cancel_; }
  Gtk::Button* FinishButton() { return finish_; }
  Gtk::CheckButton& LicenceAccept() { return licence_accept_; }
  Gtk::CheckButton& SetuidOption() { return setuid_option_; }
  Gtk::CheckButton& IpScriptsOption() { return ip_scripts_option_; }
  Gtk::TextView& LicenceView() {
    BuildHiddenPages();
    return *licence_view_;
  }
  CellTable& WelcomeGrid() { return *welcome_grid_; }
  Gtk::Label& WelcomeFooter() { return *welcome_footer_; }
  Gtk::Label* RunningWarning() { return running_warning_; }
  Gtk::Label* RootWarning() { return root_warning_; }

 protected:
  bool on_delete_event(GdkEventAny* event) override;
  // Enter presses the focused push button, else the default one (Next, or
  // Finish once it is there) where it is shown; Escape presses Cancel where
  // it is shown (WizardKeyboard.cpp).
  bool on_key_press_event(GdkEventKey* event) override;

 private:
  class ListColumns : public Gtk::TreeModel::ColumnRecord {
   public:
    ListColumns() {
      add(label);
      add(status);
      add(detail);
    }
    Gtk::TreeModelColumn<Glib::ustring> label;
    Gtk::TreeModelColumn<Glib::ustring> status;
    // A failed command's error output: the row's tooltip.
    Gtk::TreeModelColumn<Glib::ustring> detail;
  };

  // Construction (WizardPages.cpp).
  Glib::ustring Text(std::size_t index) const;
  // A control's label with a key of its own for Alt (WithMnemonic).
  Glib::ustring Mnemonic(const Glib::ustring& text, std::u32string& taken);
  // A warning on the welcome page: read after the texts above it.
  void AddWelcomeText(Gtk::Label& text);
  // Relates `widget` to the welcome page's texts as described by them, or
  // takes that back; `skipFirst` leaves out the welcome text itself.
  void DescribeByWelcome(Gtk::Widget& widget, bool described, bool skipFirst);
  CellTable& AddPage();
  // Pages 1 to 4 carry a 100 x 100 grid under a heading, a sub-heading and
  // a rule.
  struct ContentGrid {
    CellTable& content;
    Gtk::Label& heading;
    Gtk::Label& subHeading;
  };
  ContentGrid AddContentGrid(std::size_t heading, std::size_t subHeading);
  void BuildWelcomePage();
  void BuildLicencePage();
  void BuildPrerequisitePage();
  void BuildOptionsPage();
  void BuildResultPage();
  // A two-column list in a scrolled window at the list cells of `content`.
  void BuildTwoColumnList(CellTable& content, Gtk::TreeView& view,
                          Glib::RefPtr<Gtk::ListStore>& store, std::size_t labelTitle,
                          std::size_t statusTitle);
  void BuildButtonRow();
  // Builds the licence, prerequisite, options and result pages and reads the
  // licence text, once: after the window's first frame, or when Back or Next
  // is pressed before that.
  void BuildHiddenPages();
  void ReadLicenceText();
  // The welcome tests: the product-running test (its ps started by the
  // first half, waited for by the second) and the super-user test, each
  // shown by its warning. Done once.
  void StartWelcomeTests();
  void FinishWelcomeTests();
  void TestSuperUser();
  // What follows the first frame: the welcome tests and the hidden pages.
  void FinishStartUp();

  // Keyboard (WizardKeyboard.cpp): Next the default button, and focus on
  // the first control of every page shown.
  void SetUpKeyboard();
  void FocusFirstControl();
  Gtk::Button* DefaultButton();

  // Navigation (WizardNavigation.cpp).
  void HideBack();
  void ShowBackNext();
  void ShowCurrentPage();
  void RunPrerequisiteCheck();
  void FillPrerequisiteList(const PrerequisiteFilling& filling);
  void RunInstallPage();
  void ShowInstallation(const InstallationResult& result);
  void AddFinishButton();
  // The result page's first line: what the installation came to.
  void ShowSummary(const InstallationResult& result);
  // The prerequisite page's line on what is missing and what to do.
  void ShowPrerequisiteLine(const PrerequisiteFilling& filling);
  // On the welcome page the buttons are described by its texts.
  void DescribeButtonsByWelcome(bool described);
  void SetBusy(bool busy);
  void ShowRunningCommand(const std::string& commandLine);
  // A row of a two-column list. A failed command's error output follows it
  // as rows of their own, one a line (readable without a mouse), and is the
  // failed row's tooltip.
  void AppendRow(Glib::RefPtr<Gtk::ListStore>& store, const StepRow& row);
  std::vector<ListRow> Rows(const Glib::RefPtr<Gtk::ListStore>& store) const;

  InstallerState& state_;
  CommandWorker worker_;
  int current_page_ = 0;
  bool last_installation_failed_ = false;
  bool setup_step_failed_ = false;  // a chosen setup action failed
  bool backup_failed_ = false;

  ListColumns columns_;
  CellTable window_grid_{PageLayout::kGridRows, PageLayout::kGridColumns};
  Gtk::Notebook notebook_;
  Gtk::TextView* licence_view_ = nullptr;  // made with the licence page
  Gtk::CheckButton licence_accept_;
  Gtk::TreeView prerequisite_view_;
  Glib::RefPtr<Gtk::ListStore> prerequisite_store_;
  Gtk::CheckButton setuid_option_;
  Gtk::CheckButton ip_scripts_option_;
  Gtk::TreeView result_view_;
  Glib::RefPtr<Gtk::ListStore> result_store_;
  Gtk::Button back_;
  Gtk::Button next_;
  Gtk::Button cancel_;
  Gtk::Button* finish_ = nullptr;
  Gtk::Box progress_box_{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Spinner progress_spinner_;
  LiveLabel progress_label_;
  Gtk::Label result_summary_;
  Gtk::Label prerequisite_line_;
  // The buttons' mnemonic characters; each page's check boxes take others.
  std::u32string button_mnemonics_;
  Glib::ustring finish_label_;
  bool buttons_described_ = false;
  // The welcome page's texts as they are shown, in reading order.
  std::vector<Gtk::Widget*> welcome_texts_;

  std::optional<StartedShell> product_test_;
  sigc::connection first_draw_;
  sigc::connection page_focus_;  // gone before the notebook empties
  bool hidden_pages_built_ = false;
  bool welcome_tests_done_ = false;

  CellTable* welcome_grid_ = nullptr;
  Gtk::Label* welcome_footer_ = nullptr;
  Gtk::Label* running_warning_ = nullptr;
  Gtk::Label* root_warning_ = nullptr;
};

// A step that cannot go on ends the run as in the console: `line` on
// standard output, then the end with `status`.
[[noreturn]] void EndWizardRun(const std::string& line, int status);

// `answer`'s yes or no; when its capture file could not be read, ends the
// run with why (CaptureProblemLine, CaptureProblemStatus).
bool WizardAnswered(const ShellContext& context, const ProbeAnswer& answer);
