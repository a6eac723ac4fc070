// The wizard driven as a user drives it: buttons pressed, the main loop
// running while the real commands run inside the sandbox.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtkmm/label.h>
#include <gtkmm/main.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "text/Process.h"
#include "wizard/Wizard.h"
#include "wizard/WizardTesting.h"

namespace {


bool Shown(Gtk::Widget& widget) { return widget.get_visible(); }

std::vector<std::string> ColumnTitles(Gtk::TreeView& view) {
  std::vector<std::string> titles;
  for (Gtk::TreeViewColumn* column : view.get_columns()) titles.push_back(column->get_title());
  return titles;
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

int LineCount(const std::string& path) {
  std::string text = Shell("cat " + path + " 2>/dev/null || true");
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Five install commands of which the third fails.
const char* const kThirdOfFiveFails =
    "mkdir -p /usr/share/wizard-test && touch /usr/share/wizard-test/one\n"
    "touch /usr/share/wizard-test/two\n"
    "ls /usr/share/wizard-test/absent\n"
    "touch /usr/share/wizard-test/four\n"
    "touch /usr/share/wizard-test/five\n";

const char* const kBackup =
    "mkdir -p /var/lib/wizard-test\necho backup >> /var/lib/wizard-test/backups\n";
const char* const kRestore =
    "mkdir -p /var/lib/wizard-test\ntouch /var/lib/wizard-test/restored\n";

}  // namespace

// ------------------------------------------------------------ welcome page

TEST_F(WizardTest, OpensOnTheWelcomePageWithNextAndCancel) {
  WizardWindow& wizard = OpenWizard();
  EXPECT_EQ(wizard.get_title(), Gui(1));
  EXPECT_EQ(wizard.PageShown(), kWelcome);
  EXPECT_FALSE(Shown(wizard.BackButton()));
  EXPECT_TRUE(Shown(wizard.NextButton()));
  EXPECT_TRUE(Shown(wizard.CancelButton()));
  EXPECT_EQ(Unmarked(wizard.NextButton().get_label()), Gui(14));
  EXPECT_EQ(wizard.FinishButton(), nullptr);
  EXPECT_EQ(wizard.RunningWarning(), nullptr);
  EXPECT_EQ(wizard.RootWarning(), nullptr);
  EXPECT_TRUE(Shown(wizard.WelcomeFooter()));
  EXPECT_EQ(wizard.WelcomeFooter().get_text(), Gui(5));
  EXPECT_FALSE(wizard.ProgressShown());

  // Next and Back move between the first two pages.
  Press(wizard.NextButton());
  EXPECT_EQ(wizard.PageShown(), kLicence);
  EXPECT_TRUE(Shown(wizard.BackButton()));
  EXPECT_TRUE(Shown(wizard.NextButton()));
  Press(wizard.BackButton());
  EXPECT_EQ(wizard.PageShown(), kWelcome);
  EXPECT_EQ(wizard.CurrentPage(), kWelcome);
  EXPECT_FALSE(Shown(wizard.BackButton()));
}

// Only the welcome page is built before the window's first frame; the
// welcome tests and the other pages follow it, or come with the first press
// of Back or Next.
TEST_F(WizardTest, PagesBehindTheWelcomePageAreBuiltAfterTheFirstFrame) {
  StartRunningProduct();
  LoadState();
  wizard_ = std::make_unique<WizardWindow>(state_);
  EXPECT_EQ(wizard_->PagesBuilt(), 1);
  EXPECT_FALSE(wizard_->WelcomeTestsDone());
  EXPECT_FALSE(FileExists("stdout")) << "a command ran before the first frame";
  WaitForWelcomeTests();
  EXPECT_EQ(wizard_->PagesBuilt(), 5);
  ASSERT_NE(wizard_->RunningWarning(), nullptr);
  EXPECT_TRUE(Shown(*wizard_->RunningWarning()));
  Press(wizard_->NextButton());
  EXPECT_EQ(wizard_->PageShown(), kLicence);
}

TEST_F(WizardTest, NextBeforeTheFirstFrameFindsTheLicencePageAndTheWarning) {
  StartRunningProduct();
  LoadState();
  wizard_ = std::make_unique<WizardWindow>(state_);
  wizard_->NextButton().clicked();
  EXPECT_EQ(wizard_->PagesBuilt(), 5);
  EXPECT_TRUE(wizard_->WelcomeTestsDone());
  EXPECT_NE(wizard_->RunningWarning(), nullptr);
  EXPECT_EQ(wizard_->PageShown(), kLicence);
  Settle();
  EXPECT_EQ(wizard_->PageShown(), kLicence);
  Press(wizard_->BackButton());
  ASSERT_NE(wizard_->RunningWarning(), nullptr);
  EXPECT_TRUE(Shown(*wizard_->RunningWarning()));
}

// A window that goes between its first frame and the work that follows it
// leaves nothing behind that would run on it.
TEST_F(WizardTest, GoneRightAfterItsFirstFrame) {
  LoadState();
  wizard_ = std::make_unique<WizardWindow>(state_);
  bool drawn = false;
  wizard_->signal_draw().connect([&drawn](const Cairo::RefPtr<Cairo::Context>&) {
    drawn = true;
    return false;
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!drawn && std::chrono::steady_clock::now() < deadline) Gtk::Main::iteration(false);
  ASSERT_TRUE(drawn);
  EXPECT_FALSE(wizard_->WelcomeTestsDone());
  wizard_.reset();
  Settle();
  EXPECT_FALSE(FileExists("stdout")) << "the welcome tests ran for a window that was gone";
}

TEST_F(WizardTest, ProductRunningShowsTheRedWarningAndNextStays) {
  StartRunningProduct();
  WizardWindow& wizard = OpenWizard();
  ASSERT_NE(wizard.RunningWarning(), nullptr);
  Gtk::Label& warning = *wizard.RunningWarning();
  EXPECT_TRUE(Shown(warning));
  EXPECT_EQ(warning.get_text(), Warned(3));
  EXPECT_TRUE(ShowsRed(warning));
  EXPECT_GE(ContrastOnWindow(warning), 4.5);
  EXPECT_EQ(warning.get_justify(), Gtk::JUSTIFY_FILL);
  EXPECT_EQ(wizard.WelcomeGrid().CellsOf(warning), (CellTable::Span{0, 10, 2, 4}));
  EXPECT_EQ(wizard.RootWarning(), nullptr);
  EXPECT_FALSE(ShowsRed(wizard.WelcomeFooter()));
  EXPECT_TRUE(Shown(wizard.WelcomeFooter()));

  Press(wizard.NextButton());
  EXPECT_EQ(wizard.PageShown(), kLicence);
}

// Run as user 65534 (see WizardTesting.h).
class OrdinaryUserWizardTest : public WizardTest {};

TEST_F(OrdinaryUserWizardTest, WarnsAndOffersNoNext) {
  ASSERT_EQ(::getuid(), 65534u);
  WizardWindow& wizard = OpenWizard();
  ASSERT_NE(wizard.RootWarning(), nullptr);
  Gtk::Label& warning = *wizard.RootWarning();
  EXPECT_TRUE(Shown(warning));
  EXPECT_EQ(warning.get_text(), Warned(4));
  EXPECT_TRUE(ShowsRed(warning));
  EXPECT_GE(ContrastOnWindow(warning), 4.5);
  EXPECT_EQ(wizard.WelcomeGrid().CellsOf(warning), (CellTable::Span{0, 10, 2, 8}));
  EXPECT_EQ(wizard.RunningWarning(), nullptr);
  EXPECT_FALSE(Shown(wizard.WelcomeFooter()));
  EXPECT_FALSE(Shown(wizard.NextButton()));
  EXPECT_FALSE(Shown(wizard.BackButton()));
  EXPECT_TRUE(Shown(wizard.CancelButton()));
}

// The window never offers an ordinary user a Next, not even in its first
// frame, before the warning that says why.
TEST_F(OrdinaryUserWizardTest, OffersNoNextBeforeTheWarning) {
  ASSERT_EQ(::getuid(), 65534u);
  LoadState();
  wizard_ = std::make_unique<WizardWindow>(state_);
  EXPECT_FALSE(wizard_->WelcomeTestsDone());
  EXPECT_FALSE(Shown(wizard_->NextButton()));
  EXPECT_FALSE(Shown(wizard_->WelcomeFooter()));
  WaitForWelcomeTests();
  ASSERT_NE(wizard_->RootWarning(), nullptr);
  EXPECT_TRUE(Shown(*wizard_->RootWarning()));
  EXPECT_FALSE(Shown(wizard_->NextButton()));
}

TEST_F(OrdinaryUserWizardTest, WithTheProductRunningTheRootWarningMovesDown) {
  ASSERT_EQ(::getuid(), 65534u);
  StartRunningProduct();
  WizardWindow& wizard = OpenWizard();
  ASSERT_NE(wizard.RunningWarning(), nullptr);
  ASSERT_NE(wizard.RootWarning(), nullptr);
  EXPECT_EQ(wizard.WelcomeGrid().CellsOf(*wizard.RunningWarning()),
            (CellTable::Span{0, 10, 2, 4}));
  EXPECT_EQ(wizard.WelcomeGrid().CellsOf(*wizard.RootWarning()), (CellTable::Span{0, 10, 3, 8}));
  EXPECT_TRUE(ShowsRed(*wizard.RunningWarning()));
  EXPECT_TRUE(ShowsRed(*wizard.RootWarning()));
  EXPECT_FALSE(Shown(wizard.NextButton()));
  EXPECT_FALSE(Shown(wizard.WelcomeFooter()));
}

// In a distribution that belongs to root, an ordinary user cannot write the
// capture file that the product-running test needs. The window stays and
// says why it offers no Next; the test is left out, so even a running
// product does not move the warning.
TEST_F(OrdinaryUserWizardTest, WarnsWhereItCannotWriteTheCaptureFile) {
  ASSERT_EQ(::getuid(), 65534u);
  StartRunningProduct();
  const std::string dir = distribution_.Dir();
  struct Case {
    const char* name;
    std::function<void()> spoil, mend;
  };
  const Case cases[] = {
      {"a directory it cannot write", [&] { ::chmod(dir.c_str(), 0555); },
       [&] { ::chmod(dir.c_str(), 0755); }},
      {"a capture file it cannot write", [&] { distribution_.Write("stdout", "dravik\n", 0444); },
       [&] { distribution_.Remove("stdout"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    WizardWindow& wizard = OpenWizard();
    ASSERT_NE(wizard.RootWarning(), nullptr);
    EXPECT_TRUE(Shown(*wizard.RootWarning()));
    EXPECT_TRUE(ShowsRed(*wizard.RootWarning()));
    EXPECT_EQ(wizard.WelcomeGrid().CellsOf(*wizard.RootWarning()), (CellTable::Span{0, 10, 2, 8}));
    EXPECT_EQ(wizard.RunningWarning(), nullptr);
    EXPECT_FALSE(Shown(wizard.NextButton()));
    EXPECT_TRUE(Shown(wizard.CancelButton()));
    wizard_.reset();
    Settle(0);
    c.mend();
  }
}

// ------------------------------------------------------------ licence page

// The message window is a modal alert of the wizard; a user closes it, by
// its button, by the window manager or by Escape, before pressing Next
// again. Each refusal opens one.
TEST_F(WizardTest, RefusedLicenceOpensAMessageWindowEachTime) {
  WizardWindow& wizard = OpenWizard();
  Press(wizard.NextButton());
  ASSERT_FALSE(wizard.LicenceAccept().get_active());
  for (const char* closing : {"button", "window manager", "Escape"}) {
    SCOPED_TRACE(closing);
    Press(wizard.NextButton());
    EXPECT_EQ(wizard.PageShown(), kLicence);
    EXPECT_EQ(wizard.CurrentPage(), kLicence);
    std::vector<Gtk::Window*> messages = OtherWindows(wizard);
    ASSERT_EQ(messages.size(), 1u);
    Gtk::Window* message = messages[0];
    EXPECT_EQ(message->get_title(), Gui(1));
    EXPECT_TRUE(message->get_modal());
    EXPECT_EQ(message->get_transient_for(), &wizard);
    AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(message->gobj()));
    EXPECT_EQ(atk_object_get_role(accessible), ATK_ROLE_ALERT);
    std::vector<Glib::ustring> texts;
    Gtk::Button* close = nullptr;
    auto* grid = dynamic_cast<CellTable*>(message->get_child());
    ASSERT_NE(grid, nullptr);
    for (Gtk::Widget* child : grid->get_children()) {
      if (auto* button = dynamic_cast<Gtk::Button*>(child)) {
        close = button;
        EXPECT_EQ(grid->CellsOf(*button), (CellTable::Span{200, 300, 75, 100}));
      } else if (auto* label = dynamic_cast<Gtk::Label*>(child)) {
        texts.push_back(label->get_text());
        EXPECT_EQ(grid->CellsOf(*label), (CellTable::Span{0, 300, 0, 70}));
      }
    }
    EXPECT_EQ(texts, std::vector<Glib::ustring>{Gui(26)});
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->get_label(), Gui(17));
    EXPECT_EQ(message->get_focus(), close);

    if (std::string(closing) == "button") {
      close->clicked();
    } else if (std::string(closing) == "window manager") {
      message->close();
    } else {
      PressKey(*message, GDK_KEY_Escape);
    }
    Settle();
    EXPECT_TRUE(OtherWindows(wizard).empty());
    EXPECT_TRUE(wizard.get_visible());
    EXPECT_EQ(wizard.PageShown(), kLicence);
  }
  EXPECT_TRUE(Shown(wizard.BackButton()));
  EXPECT_TRUE(Shown(wizard.NextButton()));
  EXPECT_FALSE(wizard.Busy()) << "a refused entry runs no check";
}

// ------------------------------------------------------ prerequisite page

TEST_F(WizardTest, AllPrerequisitesPresentNoPreviousInstallation) {
  WizardWindow& wizard = OpenWizard();
  Press(wizard.NextButton());
  wizard.LicenceAccept().set_active(true);

  // The check runs while the licence page stays on screen, with the
  // buttons locked.
  wizard.NextButton().clicked();
  ASSERT_TRUE(wizard.Busy());
  EXPECT_EQ(wizard.PageShown(), kLicence);
  EXPECT_FALSE(wizard.BackButton().is_sensitive());
  EXPECT_FALSE(wizard.NextButton().is_sensitive());
  EXPECT_FALSE(wizard.CancelButton().is_sensitive());
  EXPECT_TRUE(wizard.ProgressShown());
  WaitForWorker();

  EXPECT_EQ(wizard.PageShown(), kPrerequisites);
  std::vector<ListRow> expected = ProbeRows();
  expected.push_back({Gui(20), Gui(19)});
  EXPECT_EQ(wizard.PrerequisiteRows(), expected);
  EXPECT_EQ(ColumnTitles(wizard.PrerequisiteView()), (std::vector<std::string>{Gui(22), Gui(23)}));
  EXPECT_EQ(wizard.PrerequisiteView().get_column(0)->get_width(), 500);
  EXPECT_FALSE(state_.previousInstallFound);
  EXPECT_EQ(LineCount("/var/lib/wizard-test/backups"), 0);
  EXPECT_TRUE(Shown(wizard.BackButton()) && wizard.BackButton().is_sensitive());
  EXPECT_TRUE(Shown(wizard.NextButton()) && wizard.NextButton().is_sensitive());
  EXPECT_TRUE(Shown(wizard.CancelButton()) && wizard.CancelButton().is_sensitive());
  EXPECT_FALSE(wizard.ProgressShown());
}

struct MissingCase {
  const char* name;
  const char* path;      // removed before the check
  const char* missing;   // the wizard label of the row that reads missing
  const char* content;   // what puts it back
};

void PrintTo(const MissingCase& missing, std::ostream* out) { *out << missing.name; }

class MissingPrerequisiteTest : public WizardTest,
                                public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingPrerequisiteTest, ListsItMissingAndHidesNext) {
  Shell(std::string("rm -f ") + GetParam().path);
  WizardWindow& wizard = OpenWizard();
  GoToPrerequisites();
  std::vector<ListRow> expected = ProbeRows({GetParam().missing});
  expected.push_back({Gui(20), Gui(19)});
  EXPECT_EQ(wizard.PrerequisiteRows(), expected);
  EXPECT_FALSE(Shown(wizard.NextButton()));
  EXPECT_TRUE(Shown(wizard.BackButton()));
  EXPECT_TRUE(Shown(wizard.CancelButton()));

  // Put back, the prerequisite is found on the next visit and Next returns.
  distribution_.Write("put-back", GetParam().content);
  Shell(std::string("cp put-back ") + GetParam().path + " && chmod 755 " + GetParam().path);
  Press(wizard.BackButton());
  EXPECT_EQ(wizard.PageShown(), kLicence);
  EXPECT_TRUE(Shown(wizard.NextButton()));
  Press(wizard.NextButton());
  WaitForWorker();
  std::vector<ListRow> allPresent = ProbeRows();
  allPresent.push_back({Gui(20), Gui(19)});
  EXPECT_EQ(wizard.PrerequisiteRows(), allPresent);
  EXPECT_TRUE(Shown(wizard.NextButton()));
}

INSTANTIATE_TEST_SUITE_P(
    Prerequisites, MissingPrerequisiteTest,
    ::testing::Values(
        MissingCase{"Wget", "/usr/bin/wget", "wget - (GNU Wget)", "#!/bin/sh\n"},
        MissingCase{"Gtk2Module", "/etc/perl/Gtk2.pm", "Gtk2 perl module", "package Gtk2;\n1;\n"},
        MissingCase{"Pppd", "/usr/sbin/pppd", "pppd - (Point to Point Protocol daemon)",
                    "#!/bin/sh\n"}),
    [](const ::testing::TestParamInfo<MissingCase>& info) { return std::string(info.param.name); });

TEST_F(WizardTest, PreviousInstallationIsBackedUpOnEveryVisit) {
  Shell("printf '#!/bin/sh\\n' > /usr/bin/dravik && chmod 755 /usr/bin/dravik");
  WizardWindow& wizard = OpenWizard();
  GoToPrerequisites();
  std::vector<ListRow> expected = ProbeRows();
  expected.push_back({Gui(20), Gui(19)});
  expected.push_back({Gui(21), Gui(19)});
  EXPECT_EQ(wizard.PrerequisiteRows(), expected);
  EXPECT_TRUE(state_.previousInstallFound);
  EXPECT_EQ(LineCount("/var/lib/wizard-test/backups"), 1);

  // On to the options page (no action) and back: the check and the backup
  // run again, and the list holds the latest filling only.
  Press(wizard.NextButton());
  EXPECT_EQ(wizard.PageShown(), kOptions);
  EXPECT_EQ(LineCount("/var/lib/wizard-test/backups"), 1);
  wizard.BackButton().clicked();
  EXPECT_EQ(wizard.PageShown(), kOptions) << "the page waits for the check";
  WaitForWorker();
  EXPECT_EQ(wizard.PageShown(), kPrerequisites);
  EXPECT_EQ(wizard.PrerequisiteRows(), expected);
  EXPECT_EQ(LineCount("/var/lib/wizard-test/backups"), 2);
}

// A previous installation that cannot be saved must not be installed over:
// the failing backup command is shown with its error output, and Next stays
// hidden.
TEST_F(WizardTest, FailingBackupShowsItsErrorAndOffersNoNext) {
  Shell("printf '#!/bin/sh\\n' > /usr/bin/dravik && chmod 755 /usr/bin/dravik");
  WriteScript(InstallScriptText("cp /usr/bin/dravik /var/lib/no-such-dir/dravik\n",
                                "touch /usr/share/installed\n", kRestore));
  WizardWindow& wizard = OpenWizard();
  GoToPrerequisites();
  std::vector<ListRow> expected = ProbeRows();
  expected.push_back({Gui(20), Gui(19)});
  expected.push_back({Gui(21), Gui(18)});
  expected.push_back({"cp /usr/bin/dravik /var/lib/no-such-dir/dravik", Gui(18)});
  expected.push_back(
      {"    cp: cannot create regular file '/var/lib/no-such-dir/dravik': No such file or directory",
       English(GuiText::ErrorOutputOf) +
           " cp /usr/bin/dravik /var/lib/no-such-dir/dravik"});
  EXPECT_EQ(wizard.PrerequisiteRows(), expected);
  // Said first, where the focus is, since Next is gone.
  EXPECT_TRUE(Shown(wizard.PrerequisiteLine()));
  EXPECT_EQ(wizard.PrerequisiteLine().get_text(), English(GuiText::BackupFailed));
  EXPECT_EQ(wizard.get_focus(), &wizard.PrerequisiteLine());
  EXPECT_FALSE(Shown(wizard.NextButton()));
  EXPECT_TRUE(Shown(wizard.CancelButton()));
  EXPECT_FALSE(FileExists("/usr/share/installed"));
  EXPECT_FALSE(FileExists("/var/lib/wizard-test/restored")) << "no restore from a broken copy";
  Press(wizard.CancelButton());
  EXPECT_EQ(wizard.ExitStatus(), kExitCannotWork);
}

TEST_F(WizardTest, PreviousInstallationInLocalBinIsFoundToo) {
  Shell("mkdir -p /usr/local/bin && printf '#!/bin/sh\\n' > /usr/local/bin/dravik");
  WizardWindow& wizard = OpenWizard();
  GoToPrerequisites();
  EXPECT_EQ(wizard.PrerequisiteRows().size(), 13u);
  EXPECT_TRUE(state_.previousInstallFound);
}

// ------------------------------------------------------------ installation

TEST_F(WizardTest, SuccessfulInstallationLeavesOnlyFinish) {
  WriteScript(InstallScriptText(kBackup,
                                "mkdir -p /usr/share/wizard-test\n"
                                "cp COPYING /usr/share/wizard-test/COPYING\n"
                                "chmod 600 /usr/share/wizard-test/COPYING\n",
                                kRestore));
  WizardWindow& wizard = OpenWizard();
  GoToPrerequisites();
  Press(wizard.NextButton());
  wizard.SetuidOption().set_active(true);
  wizard.IpScriptsOption().set_active(true);

  wizard.NextButton().clicked();
  ASSERT_TRUE(wizard.Busy());
  EXPECT_EQ(wizard.PageShown(), kOptions);
  WaitForWorker();

  EXPECT_EQ(wizard.PageShown(), kResult);
  EXPECT_EQ(wizard.ResultRows(), (std::vector<ListRow>{
                                     {"mkdir -p /usr/share/wizard-test", Gui(19)},
                                     {"cp COPYING /usr/share/wizard-test/COPYING", Gui(19)},
                                     {"chmod 600 /usr/share/wizard-test/COPYING", Gui(19)},
                                     {Gui(34), Gui(19)},
                                     {Gui(35), Gui(19)},
                                 }));
  EXPECT_EQ(ColumnTitles(wizard.ResultView()), (std::vector<std::string>{Gui(24), Gui(25)}));
  EXPECT_EQ(wizard.ResultView().get_column(0)->get_width(), 500);
  EXPECT_FALSE(Shown(wizard.BackButton()));
  EXPECT_FALSE(Shown(wizard.NextButton()));
  EXPECT_FALSE(Shown(wizard.CancelButton()));
  ASSERT_NE(wizard.FinishButton(), nullptr);
  EXPECT_TRUE(Shown(*wizard.FinishButton()));
  EXPECT_EQ(Unmarked(wizard.FinishButton()->get_label()), Gui(16));
  EXPECT_EQ(wizard.ResultSummary().get_text(), English(GuiText::Installed) + " " + English(GuiText::HowToStart));
  EXPECT_EQ(wizard.get_focus(), &wizard.ResultSummary());

  // What the commands and the setup actions did.
  EXPECT_EQ(Shell("stat -c %a /usr/share/wizard-test/COPYING"), "600\n");
  EXPECT_EQ(Shell("stat -c %a /usr/sbin/pppd"), "4755\n");
  EXPECT_TRUE(FileExists("/etc/ppp/ip-up.d/dravik"));
  EXPECT_TRUE(FileExists("/etc/ppp/ip-down.d/dravik"));
  EXPECT_FALSE(FileExists("/var/lib/wizard-test/restored"));

  Press(*wizard.FinishButton());
  EXPECT_FALSE(wizard.get_visible());
  EXPECT_EQ(wizard.ExitStatus(), kExitOk);
}

struct FailureCase {
  const char* name;
  bool previousInstallation;
  bool restoreFails = false;  // the restore list's one command fails
};

void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.name; }

class FailedInstallationTest : public WizardTest,
                               public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedInstallationTest, ThirdOfFiveFails) {
  if (GetParam().previousInstallation) Shell("printf '#!/bin/sh\\n' > /usr/bin/dravik");
  WriteScript(InstallScriptText(kBackup, kThirdOfFiveFails,
                                GetParam().restoreFails ? "false\n" : kRestore));
  WizardWindow& wizard = OpenWizard();
  GoToPrerequisites();
  Press(wizard.NextButton());
  wizard.SetuidOption().set_active(true);
  wizard.IpScriptsOption().set_active(true);
  Press(wizard.NextButton());
  WaitForWorker();

  EXPECT_EQ(wizard.PageShown(), kResult);
  // The failed command's error output follows it, one row a line; the
  // chosen setup actions are skipped (no privilege for a product that is
  // not there); the restore runs whether or not a previous installation was
  // found.
  std::vector<ListRow> expected = {
      {"mkdir -p /usr/share/wizard-test && touch /usr/share/wizard-test/one", Gui(19)},
      {"touch /usr/share/wizard-test/two", Gui(19)},
      {"ls /usr/share/wizard-test/absent", Gui(18)},
      {"    ls: cannot access '/usr/share/wizard-test/absent': No such file or directory",
       English(GuiText::ErrorOutputOf) + " ls /usr/share/wizard-test/absent"},
      {Gui(34), English(GuiText::Skipped)},
      {Gui(35), English(GuiText::Skipped)},
  };
  if (GetParam().restoreFails) {
    expected.push_back({Gui(27), Gui(18)});
    expected.push_back({"false", Gui(18)});
  } else {
    expected.push_back({Gui(27), Gui(19)});
  }
  EXPECT_EQ(wizard.ResultRows(), expected);
  // The commands before the failure ran on the system itself (this restore
  // list does not remove what they made); those after it never ran.
  EXPECT_TRUE(FileExists("/usr/share/wizard-test/two"));
  EXPECT_FALSE(FileExists("/usr/share/wizard-test/four"));
  EXPECT_FALSE(FileExists("/usr/share/wizard-test/five"));
  EXPECT_EQ(FileExists("/var/lib/wizard-test/restored"), !GetParam().restoreFails);
  // The page starts with what happened, where the focus is.
  EXPECT_EQ(Shell("stat -c %a /usr/sbin/pppd"), "755\n") << "pppd was made set-user-id";
  EXPECT_FALSE(FileExists("/etc/ppp/ip-up.d/dravik"));
  EXPECT_FALSE(FileExists("/etc/ppp/ip-down.d/dravik"));
  // The summary says what is true: the previous installation back, or with
  // none, what the installation had put in place removed; a failed restore
  // names its command.
  std::string after;
  if (GetParam().restoreFails) {
    after = English(GetParam().previousInstallation ? GuiText::RestoreFailed : GuiText::RemovalFailed) + " false";
  } else {
    after = English(GetParam().previousInstallation ? GuiText::Restored : GuiText::NothingToRestore);
  }
  EXPECT_EQ(wizard.ResultSummary().get_text(),
            English(GuiText::FailedAt) + " ls /usr/share/wizard-test/absent. " + after);
  EXPECT_EQ(wizard.get_focus(), &wizard.ResultSummary());

  EXPECT_TRUE(Shown(wizard.BackButton()));
  EXPECT_TRUE(Shown(wizard.CancelButton()));
  EXPECT_FALSE(Shown(wizard.NextButton()));
  EXPECT_EQ(wizard.FinishButton(), nullptr);
  EXPECT_EQ(wizard.ExitStatus(), kExitCommandFailed);

  // Cancel now ends the wizard with the failure's status.
  Press(wizard.CancelButton());
  EXPECT_FALSE(wizard.get_visible());
  EXPECT_EQ(wizard.ExitStatus(), kExitCommandFailed);
}

INSTANTIATE_TEST_SUITE_P(Installation, FailedInstallationTest,
                         ::testing::Values(FailureCase{"WithPreviousInstallation", true},
                                           FailureCase{"WithoutPreviousInstallation", false},
                                           FailureCase{"RestoreFails", true, true},
                                           FailureCase{"RestoreFailsWithoutPrevious", false, true}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                           return std::string(info.param.name);
                         });

// The display goes away in the middle of the installation (the X server
// ends): the running command is waited for, the previous installation comes
// back, and the wizard ends with status 3. The wizard runs in a process of
// its own, on an X server of its own that the second install command ends.
TEST_F(WizardTest, LostDisplayDuringTheInstallationRestoresAndEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The running command says that it was waited for through a file that
  // this process holds open.
  int waited = ::open("/var/tmp/wizard-test-waited", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(waited, 0);
  Shell("echo " + std::to_string(::getpid()) + " " + std::to_string(waited) + " > /run/wizard-test-parent");
  // The process that loses its display ends without its fixture's clean-up:
  // it names its copy of the distribution, which this one removes.
  const std::string childDistribution = "/run/wizard-test-child-distribution";
  EXPECT_EXIT(
      {
        std::ofstream(childDistribution) << distribution_.Dir();
        Shell("printf '#!/bin/sh\\necho previous\\n' > /usr/bin/dravik && chmod 755 /usr/bin/dravik");
        // The commands run below the wizard process: they find their X
        // server by this process.
        Shell("echo $PPID > /run/wizard-test-process");
        WriteScript(InstallScriptText(
            "mkdir -p /var/lib/wizard-test && cp /usr/bin/dravik /var/lib/wizard-test/dravik\n",
            "cp dravik /usr/bin/dravik\n"
            "pkill -x -P \"$(cat /run/wizard-test-process)\" Xvfb; sleep 1; touch /usr/share/after-the-display; "
            "read p f < /run/wizard-test-parent; echo waited > /proc/$p/fd/$f\n"
            "touch /usr/share/never\n",
            "cp /var/lib/wizard-test/dravik /usr/bin/dravik\n"));
        WizardWindow& wizard = OpenWizard();
        EndOnLostDisplay();
        GoToPrerequisites();
        Press(wizard.NextButton());
        Press(wizard.NextButton());
        WaitForWorker();  // the process ends in here
      },
      ::testing::ExitedWithCode(kExitIoError), "");
  std::string left;
  std::getline(std::ifstream(childDistribution), left);
  ASSERT_NE(left, distribution_.Dir());
  std::error_code ignored;
  const std::filesystem::path leftPath(left), ownPath(distribution_.Dir());
  if (leftPath.parent_path() == ownPath.parent_path() && leftPath.filename().string().rfind("dravik-dist.", 0) == 0) {
    std::filesystem::remove_all(leftPath, ignored);
  }
  EXPECT_EQ(Shell("cat /usr/bin/dravik"), "#!/bin/sh\necho previous\n");
  EXPECT_EQ(Shell("cat /var/tmp/wizard-test-waited"), "waited\n") << "the running command was waited for";
  ::close(waited);
  EXPECT_TRUE(FileExists("/usr/share/after-the-display")) << "the running command ran on the system";
  EXPECT_FALSE(FileExists("/usr/share/never"));
}

// With --transaction a failed list ran in a private view: nothing of it
// reached the system, so no setup action and no restore runs, and the
// summary says that nothing was changed.
TEST_F(WizardTest, AFailedListInATransactionChangesNothingAndRestoresNothing) {
  state_.transactionsOff = false;
  state_.transactionRequired = true;
  WriteScript(InstallScriptText(kBackup, kThirdOfFiveFails, kRestore));
  WizardWindow& wizard = OpenWizard();
  GoToPrerequisites();
  Press(wizard.NextButton());
  wizard.SetuidOption().set_active(true);
  Press(wizard.NextButton());
  WaitForWorker();
  EXPECT_EQ(wizard.ExitStatus(), kExitCommandFailed);
  std::vector<ListRow> rows = wizard.ResultRows();
  ASSERT_FALSE(rows.empty());
  for (const ListRow& row : rows) {
    EXPECT_NE(row.label, Gui(27)) << "no restore row";
    if (row.label == Gui(34)) {
      EXPECT_EQ(row.status, English(GuiText::Skipped)) << "set-user-id skipped";
    }
  }
  EXPECT_FALSE(FileExists("/usr/share/wizard-test/one"));
  EXPECT_FALSE(FileExists("/usr/share/wizard-test/two"));
  EXPECT_FALSE(FileExists("/var/lib/wizard-test/restored"));
  EXPECT_EQ(Shell("stat -c %a /usr/sbin/pppd"), "755\n");
  // The language files of these tests stop before the appended console
  // texts: the line is the English one.
  std::string notInstalled;
  for (const AppendedText& text : AppendedConsoleTexts()) {
    if (text.index == ConsoleText::NotInstalled) notInstalled = text.english;
  }
  ASSERT_FALSE(notInstalled.empty());
  EXPECT_EQ(std::string(wizard.ResultSummary().get_text()),
            English(GuiText::FailedAt) + " ls /usr/share/wizard-test/absent. " + notInstalled);
}

// With --transaction the installation is committed before the setup
// actions run, each of which is a transaction of its own: the rows say so
// in that order, and what each changed reached the system.
TEST_F(WizardTest, ATransactionCommitsTheInstallationBeforeEachSetupAction) {
  state_.transactionsOff = false;
  state_.transactionRequired = true;
  WriteScript(InstallScriptText(kBackup,
                                "mkdir -p /usr/share/wizard-test\n"
                                "cp COPYING /usr/share/wizard-test/COPYING\n",
                                kRestore));
  WizardWindow& wizard = OpenWizard();
  GoToPrerequisites();
  Press(wizard.NextButton());
  wizard.SetuidOption().set_active(true);
  wizard.IpScriptsOption().set_active(true);
  Press(wizard.NextButton());
  WaitForWorker();
  std::string applying;
  for (const AppendedText& text : AppendedConsoleTexts()) {
    if (text.index == ConsoleText::ApplyingChanges) applying = text.english;
  }
  ASSERT_FALSE(applying.empty());
  EXPECT_EQ(wizard.ResultRows(), (std::vector<ListRow>{
                                     {"mkdir -p /usr/share/wizard-test", Gui(19)},
                                     {"cp COPYING /usr/share/wizard-test/COPYING", Gui(19)},
                                     {applying, Gui(19)},
                                     {Gui(34), Gui(19)},
                                     {Gui(35), Gui(19)},
                                 }));
  EXPECT_EQ(wizard.ExitStatus(), kExitOk);
  EXPECT_TRUE(FileExists("/usr/share/wizard-test/COPYING"));
  EXPECT_EQ(Shell("stat -c %a /usr/sbin/pppd"), "4755\n");
  EXPECT_TRUE(FileExists("/etc/ppp/ip-up.d/dravik"));
}

// A commit refused before anything changed (here: a directory another user
// owns) ends as a failed list in the view does: the commit's row failed,
// no setup action and no restore ran, and nothing reached the system.
TEST_F(WizardTest, ARefusedCommitChangesNothingAndRunsNoSetupActionNorRestore) {
  state_.transactionsOff = false;
  state_.transactionRequired = true;
  ASSERT_EQ(Shell("mkdir -p /var/lib/wizard-shared && chown 65534:65534 /var/lib/wizard-shared && echo made"),
            "made\n");
  WriteScript(InstallScriptText(kBackup,
                                "mkdir -p /usr/share/wizard-test\n"
                                "touch /var/lib/wizard-shared/planted\n",
                                kRestore));
  WizardWindow& wizard = OpenWizard();
  GoToPrerequisites();
  Press(wizard.NextButton());
  wizard.SetuidOption().set_active(true);
  Press(wizard.NextButton());
  WaitForWorker();
  std::string applying, notInstalled;
  for (const AppendedText& text : AppendedConsoleTexts()) {
    if (text.index == ConsoleText::ApplyingChanges) applying = text.english;
    if (text.index == ConsoleText::NotInstalled) notInstalled = text.english;
  }
  std::vector<ListRow> rows = wizard.ResultRows();
  std::string shown;
  for (const ListRow& row : rows) shown += row.label + " | " + row.status + "\n";
  // The commit's row, its reason below it (the directory on a line of its
  // own), and the set-user-id action skipped.
  ASSERT_EQ(rows.size(), 7u) << shown;
  EXPECT_EQ(rows[2].label, applying);
  EXPECT_NE(rows[2].status, Gui(19)) << "the commit did not succeed";
  EXPECT_NE(rows[3].label.find("users other than root can change:"), std::string::npos) << shown;
  EXPECT_NE(rows[4].label.find("/var/lib/wizard-shared"), std::string::npos) << shown;
  EXPECT_EQ(rows[6], (ListRow{Gui(34), English(GuiText::Skipped)}));
  EXPECT_EQ(wizard.ExitStatus(), kExitCommandFailed);
  EXPECT_NE(std::string(wizard.ResultSummary().get_text()).find(notInstalled), std::string::npos)
      << wizard.ResultSummary().get_text();
  EXPECT_FALSE(FileExists("/usr/share/wizard-test"));
  EXPECT_FALSE(FileExists("/var/lib/wizard-shared/planted"));
  EXPECT_FALSE(FileExists("/var/lib/wizard-test/restored"));
  EXPECT_EQ(Shell("stat -c %a /usr/sbin/pppd"), "755\n");
}

// A commit that fails and leaves the system as it was (here: a journal
// of another commit appeared once the wizard had started) ends as a refused
// one: its reason under the commit's row, no setup action, no restore over
// a system that never saw the installation, nothing of it on the system.
TEST_F(WizardTest, ACommitThatFailedAndLeftTheSystemAsItWasRunsNoRestore) {
  state_.transactionsOff = false;
  state_.transactionRequired = true;
  WriteScript(InstallScriptText(kBackup, "mkdir -p /usr/share/wizard-test\n", kRestore));
  WizardWindow& wizard = OpenWizard();
  GoToPrerequisites();
  ASSERT_EQ(Shell("mkdir -m 700 /var/lib/dravik-setup && : > /var/lib/dravik-setup/journal && "
                  "chmod 600 /var/lib/dravik-setup/journal && echo made"),
            "made\n");
  Press(wizard.NextButton());
  wizard.SetuidOption().set_active(true);
  Press(wizard.NextButton());
  WaitForWorker();
  std::vector<ListRow> rows = wizard.ResultRows();
  std::string shown;
  for (const ListRow& row : rows) shown += row.label + " | " + row.status + "\n";
  EXPECT_NE(shown.find("an interrupted commit is pending"), std::string::npos) << shown;
  EXPECT_NE(shown.find("The system was left as it was."), std::string::npos) << shown;
  for (const ListRow& row : rows) EXPECT_NE(row.label, Gui(27)) << "no restore row\n" << shown;
  EXPECT_EQ(rows.back(), (ListRow{Gui(34), English(GuiText::Skipped)})) << shown;
  EXPECT_EQ(wizard.ExitStatus(), kExitCommandFailed);
  EXPECT_FALSE(FileExists("/usr/share/wizard-test"));
  EXPECT_FALSE(FileExists("/var/lib/wizard-test/restored"));
  EXPECT_EQ(Shell("stat -c %a /usr/sbin/pppd"), "755\n");
}

TEST_F(WizardTest, AfterAFailureBackAndNextInstallFromTheScriptReadAgain) {
  WriteScript(InstallScriptText(kBackup, kThirdOfFiveFails, kRestore));
  WizardWindow& wizard = OpenWizard();
  GoToPrerequisites();
  Press(wizard.NextButton());
  Press(wizard.NextButton());
  WaitForWorker();
  ASSERT_EQ(wizard.ResultRows().size(), 5u);
  ASSERT_EQ(wizard.ExitStatus(), kExitCommandFailed);

  // The vendor fixes the script while the wizard waits.
  WriteScript(InstallScriptText(kBackup,
                                "mkdir -p /usr/share/wizard-test\n"
                                "touch /usr/share/wizard-test/fixed\n",
                                kRestore));
  Press(wizard.BackButton());
  EXPECT_EQ(wizard.PageShown(), kOptions);
  EXPECT_FALSE(Shown(wizard.NextButton())) << "Back to the options page changes no button";
  // Next is hidden after the failure; the way on is Back to the
  // prerequisite page and forward again.
  Press(wizard.BackButton());
  WaitForWorker();
  EXPECT_EQ(wizard.PageShown(), kPrerequisites);
  Press(wizard.NextButton());
  Press(wizard.NextButton());
  WaitForWorker();
  EXPECT_EQ(wizard.ResultRows(), (std::vector<ListRow>{
                                     {"mkdir -p /usr/share/wizard-test", Gui(19)},
                                     {"touch /usr/share/wizard-test/fixed", Gui(19)},
                                 }));
  EXPECT_TRUE(FileExists("/usr/share/wizard-test/fixed"));
  ASSERT_NE(wizard.FinishButton(), nullptr);
  EXPECT_EQ(wizard.ExitStatus(), kExitOk);
}

TEST_F(WizardTest, WindowStaysResponsiveAndCannotBeClosedWhileCommandsRun) {
  // The command waits for a process of this test: a file made from here
  // meanwhile may never show in the transaction's view, which caches what
  // it found missing.
  Shell("sleep 600 > /dev/null 2>&1 & echo $! > /run/wizard-test-holder");
  const std::string waiting = "while kill -0 $(cat /run/wizard-test-holder) 2>/dev/null; do sleep 0.05; done";
  WriteScript(InstallScriptText(kBackup,
                                "mkdir -p /usr/share/wizard-test\n" + waiting +
                                    "\ntouch /usr/share/wizard-test/after\n",
                                kRestore));
  WizardWindow& wizard = OpenWizard();
  GoToPrerequisites();
  Press(wizard.NextButton());
  Press(wizard.NextButton());

  // The main loop goes on while the command waits.
  Settle(500);
  ASSERT_TRUE(wizard.Busy());
  // The command line as the script gives it: its error capture is not the
  // user's business.
  EXPECT_EQ(wizard.RunningCommand(), waiting);
  // A screen reader hears that the window is busy, and each command from
  // the line that has the focus.
  EXPECT_EQ(wizard.get_focus(), &wizard.ProgressLine());
  auto busy = [&wizard] {
    AtkStateSet* states =
        atk_object_ref_state_set(gtk_widget_get_accessible(GTK_WIDGET(wizard.gobj())));
    bool contains = atk_state_set_contains_state(states, ATK_STATE_BUSY);
    g_object_unref(states);
    return contains;
  };
  EXPECT_TRUE(busy());
  EXPECT_TRUE(wizard.ProgressShown());
  EXPECT_EQ(wizard.PageShown(), kOptions);
  EXPECT_FALSE(wizard.BackButton().is_sensitive());
  EXPECT_FALSE(wizard.CancelButton().is_sensitive());
  EXPECT_FALSE(FileExists("/usr/share/wizard-test/after"));

  // Neither the window manager nor a second press gets in.
  wizard.close();
  Settle();
  EXPECT_TRUE(wizard.get_visible());
  wizard.OnBackNext(Step::Back);
  EXPECT_EQ(wizard.CurrentPage(), kResult);

  Shell("kill $(cat /run/wizard-test-holder)");
  WaitForWorker();
  EXPECT_EQ(wizard.PageShown(), kResult);
  EXPECT_EQ(wizard.ResultRows().size(), 3u);
  EXPECT_TRUE(FileExists("/usr/share/wizard-test/after"));
  EXPECT_FALSE(wizard.ProgressShown());
  EXPECT_FALSE(busy());

  // Once the commands are over the window manager closes it.
  wizard.close();
  Settle();
  EXPECT_FALSE(wizard.get_visible());
  EXPECT_EQ(wizard.ExitStatus(), kExitOk);
}
