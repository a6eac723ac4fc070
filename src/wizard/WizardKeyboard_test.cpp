// The wizard driven from the keyboard alone: key events go through the
// toolkit's own dispatch, to the window and on to the focused widget, as a
// user's keys do.
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "wizard/WizardTesting.h"

namespace {



// The widgets that Tab visits from the focus, `steps` times.
std::vector<Gtk::Widget*> TabOrder(Gtk::Window& window, int steps) {
  std::vector<Gtk::Widget*> order;
  for (int step = 0; step < steps; ++step) {
    PressKey(window, GDK_KEY_Tab);
    order.push_back(window.get_focus());
  }
  return order;
}

class WizardKeyboardTest : public WizardTest {
 protected:
  Gtk::Widget* Focus() { return wizard_->get_focus(); }
  // Enter, then wait for the commands it started.
  void Enter() {
    PressKey(*wizard_, GDK_KEY_Return);
    WaitForWorker();
  }
};

// A whole installation with Enter, Tab and Space: focus on the first control
// of every page, Space ticks the focused box, Enter presses Next from a list,
// the licence text or a check box, and at the end Finish.
TEST_F(WizardKeyboardTest, EnterTabAndSpaceInstall) {
  WizardWindow& wizard = OpenWizard();
  EXPECT_TRUE(wizard.NextButton().has_default());
  EXPECT_EQ(Focus(), &wizard.NextButton()) << "the welcome page has no control of its own";

  Enter();
  ASSERT_EQ(wizard.PageShown(), kLicence);
  EXPECT_EQ(Focus(), &wizard.LicenceView());
  Enter();
  EXPECT_EQ(wizard.PageShown(), kLicence) << "the licence is not accepted yet";
  for (Gtk::Window* message : OtherWindows(wizard)) message->hide();
  PressKey(wizard, GDK_KEY_Tab);
  ASSERT_EQ(Focus(), &wizard.LicenceAccept());
  PressKey(wizard, GDK_KEY_space);
  EXPECT_TRUE(wizard.LicenceAccept().get_active());
  Enter();
  EXPECT_TRUE(wizard.LicenceAccept().get_active()) << "Enter presses Next, it does not untick";
  ASSERT_EQ(wizard.PageShown(), kPrerequisites);
  EXPECT_EQ(Focus(), &wizard.PrerequisiteView());

  Enter();
  ASSERT_EQ(wizard.PageShown(), kOptions);
  EXPECT_EQ(Focus(), &wizard.SetuidOption());
  PressKey(wizard, GDK_KEY_space);
  PressKey(wizard, GDK_KEY_Tab);
  EXPECT_EQ(Focus(), &wizard.IpScriptsOption());
  PressKey(wizard, GDK_KEY_space);
  EXPECT_TRUE(wizard.SetuidOption().get_active());
  EXPECT_TRUE(wizard.IpScriptsOption().get_active());

  Enter();
  ASSERT_EQ(wizard.PageShown(), kResult);
  // The summary first, the list after it.
  EXPECT_EQ(Focus(), &wizard.ResultSummary());
  PressKey(wizard, GDK_KEY_Tab);
  EXPECT_EQ(Focus(), &wizard.ResultView());
  std::vector<ListRow> rows = wizard.ResultRows();
  ASSERT_EQ(rows.size(), 4u) << "two install commands and both setup actions";
  EXPECT_EQ(rows[2].label, Gui(34));
  EXPECT_EQ(rows[3].label, Gui(35));
  ASSERT_NE(wizard.FinishButton(), nullptr);
  PressKey(wizard, GDK_KEY_Return);
  EXPECT_FALSE(wizard.get_visible()) << "Enter pressed Finish";
  EXPECT_EQ(wizard.ExitStatus(), 0);
}

// Tab goes through each page's controls top to bottom, then Back, Next and
// Cancel from left to right, and round again; Shift-Tab goes back.
TEST_F(WizardKeyboardTest, TabFollowsTheVisualOrder) {
  WizardWindow& wizard = OpenWizard();
  EXPECT_EQ(TabOrder(wizard, 2),
            (std::vector<Gtk::Widget*>{&wizard.CancelButton(), &wizard.NextButton()}));

  PressKey(wizard, GDK_KEY_Return);
  ASSERT_EQ(wizard.PageShown(), kLicence);
  Gtk::Widget* licence[] = {&wizard.LicenceView(), &wizard.LicenceAccept(), &wizard.BackButton(),
                            &wizard.NextButton(), &wizard.CancelButton()};
  EXPECT_EQ(TabOrder(wizard, 5), (std::vector<Gtk::Widget*>{licence[1], licence[2], licence[3],
                                                            licence[4], licence[0]}));
  PressKey(wizard, GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK);
  EXPECT_EQ(Focus(), licence[4]);

  wizard.LicenceAccept().set_active(true);
  Press(wizard.NextButton());
  WaitForWorker();
  Press(wizard.NextButton());
  ASSERT_EQ(wizard.PageShown(), kOptions);
  EXPECT_EQ(TabOrder(wizard, 5),
            (std::vector<Gtk::Widget*>{&wizard.IpScriptsOption(), &wizard.BackButton(),
                                       &wizard.NextButton(), &wizard.CancelButton(),
                                       &wizard.SetuidOption()}));
}

// Escape presses Cancel where it is shown and can be pressed; Enter on a
// focused button presses that button.
TEST_F(WizardKeyboardTest, EscapeCancelsAndEnterPressesTheFocusedButton) {
  WizardWindow& wizard = OpenWizard();
  PressKey(wizard, GDK_KEY_Return);
  ASSERT_EQ(wizard.PageShown(), kLicence);
  TabOrder(wizard, 2);
  ASSERT_EQ(Focus(), &wizard.BackButton());
  PressKey(wizard, GDK_KEY_Return);
  EXPECT_EQ(wizard.PageShown(), kWelcome) << "Enter pressed the focused Back";
  EXPECT_EQ(Focus(), &wizard.NextButton());

  PressKey(wizard, GDK_KEY_Escape);
  EXPECT_FALSE(wizard.get_visible()) << "Escape pressed Cancel";
  EXPECT_EQ(wizard.ExitStatus(), 0);
}

TEST_F(WizardKeyboardTest, EscapeDoesNothingWhileCommandsRunOrAfterASuccess) {
  WriteScript(InstallScriptText("true\n", "sleep 2\n", "true\n"));
  WizardWindow& wizard = OpenWizard();
  GoToPrerequisites();
  Press(wizard.NextButton());
  ASSERT_EQ(wizard.PageShown(), kOptions);
  PressKey(wizard, GDK_KEY_Return);
  ASSERT_TRUE(wizard.Busy());
  PressKey(wizard, GDK_KEY_Escape);
  EXPECT_TRUE(wizard.get_visible()) << "Cancel cannot be pressed while commands run";
  WaitForWorker();
  ASSERT_EQ(wizard.PageShown(), kResult);
  ASSERT_NE(wizard.FinishButton(), nullptr);
  PressKey(wizard, GDK_KEY_Escape);
  EXPECT_TRUE(wizard.get_visible()) << "only Finish is left";
}

// Run as user 65534 (see WizardTesting.h): Next is hidden, and Enter must
// not press it all the same.
class OrdinaryUserKeyboardTest : public WizardKeyboardTest {};

TEST_F(OrdinaryUserKeyboardTest, EnterDoesNotPressAHiddenNext) {
  WizardWindow& wizard = OpenWizard();
  ASSERT_FALSE(wizard.NextButton().get_visible());
  EXPECT_EQ(Focus(), &wizard.CancelButton()) << "the first button shown";
  for (int attempt = 0; attempt < 2; ++attempt) {
    wizard.unset_focus();
    PressKey(wizard, GDK_KEY_Return);
    Settle(300);
    EXPECT_EQ(wizard.CurrentPage(), kWelcome);
    EXPECT_EQ(wizard.PageShown(), kWelcome);
  }
  EXPECT_TRUE(wizard.get_visible());
}

}  // namespace
