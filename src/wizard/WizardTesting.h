// What the wizard's tests share: a wizard on a private copy of the
// distribution, and ways to drive its main loop.
//
// Every test of wizard_tests runs in a process of its own inside
// scripts/sandbox, on an X server of its own (see WizardTesting_test.cpp),
// so the commands that the wizard runs as root change only the sandbox's
// copies of /usr, /etc, /opt and /var, and each test starts from the same
// system. Tests of a suite whose name begins with "OrdinaryUser" run as
// user 65534 instead of root.
#pragma once

#include <gtkmm/button.h>
#include <gtkmm/window.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Harness.h"
#include "engine/InstallerState.h"
#include "lang/AppendedTexts.h"
#include "lang/Language.h"
#include "wizard/WizardWindow.h"

// The pages by number, as WizardWindow::PageShown gives them.
inline constexpr int kWelcome = static_cast<int>(WizardPage::Welcome);
inline constexpr int kLicence = static_cast<int>(WizardPage::Licence);
inline constexpr int kPrerequisites = static_cast<int>(WizardPage::Prerequisites);
inline constexpr int kOptions = static_cast<int>(WizardPage::Options);
inline constexpr int kResult = static_cast<int>(WizardPage::Result);

// Lets the main loop run for `milliseconds`.
void Settle(int milliseconds = 150);

// Runs `command` through /bin/sh and returns its standard output; the test
// fails when the command fails.
std::string Shell(const std::string& command);

// The visible top-level windows apart from `wizard`: the message windows.
std::vector<Gtk::Window*> OtherWindows(const Gtk::Window& wizard);

// Presses and releases the key of `keyval` on `window`, then lets the main
// loop run.
void PressKey(Gtk::Window& window, guint keyval, GdkModifierType state = GdkModifierType(0));

// A control's label without its mnemonic mark.
inline std::string Unmarked(const Glib::ustring& label) {
  std::string text;
  for (std::size_t at = 0; at < label.raw().size(); ++at) {
    if (label.raw()[at] == '_') ++at;
    if (at < label.raw().size()) text += label.raw()[at];
  }
  return text;
}

// Whether `widget`'s text colour is a red (red above half, green and blue
// below a fifth).
bool ShowsRed(Gtk::Widget& widget);
// The contrast ratio of `widget`'s text colour on its window's background
// (1 to 21; text of the wizard's size needs 4.5).
double ContrastOnWindow(Gtk::Widget& widget);

// An installation script with the given section bodies (one command a line).
std::string InstallScriptText(const std::string& backup, const std::string& install,
                              const std::string& restore);

// Starts a process that ps lists as the installed product.
void StartRunningProduct();

class WizardTest : public ::testing::Test {
 protected:
  // A copy of the built distribution whose language files name each text's
  // index ("<G19>" for GUI text 19), with a script whose install list
  // succeeds; the working directory is the copy, as for the installer.
  WizardTest();
  ~WizardTest() override;

  // Replaces the distribution's Install.conf.
  void WriteScript(const std::string& text) { distribution_.Write("Install.conf", text); }
  // Loads the language and the script as start-up does.
  void LoadState(Language language = Language::English);
  // Loads the state (unless done) and opens the wizard.
  WizardWindow& OpenWizard();
  // Runs the main loop until the wizard has shown the outcome of its
  // welcome tests, which follow its first frame.
  void WaitForWelcomeTests();
  // Clicks `button` and lets the main loop run; the button must be visible
  // and sensitive, as for a user.
  void Press(Gtk::Button& button);
  // Runs the main loop until the wizard's worker has finished.
  void WaitForWorker();
  // From the welcome page to the prerequisite page, with the licence
  // accepted and the check done.
  void GoToPrerequisites();

  // The GUI text of `index` as the test language files give it.
  static std::string Gui(int index) { return "<G" + std::to_string(index) + ">"; }
  // A welcome warning as shown: a sign and a word before the text.
  static std::string Warned(int index) {
    return "\u26A0 " + English(GuiText::WarningWord) + " " + Gui(index);
  }
  // An appended text in English, as the wizard shows it when the test
  // language files do not supply it.
  static std::string English(std::size_t index) {
    for (const AppendedText& text : AppendedGuiTexts()) {
      if (text.index == index) return text.english;
    }
    return {};
  }
  // The rows of a prerequisite check that finds everything but `missing`
  // (wizard labels), before the previous-installation rows.
  static std::vector<ListRow> ProbeRows(const std::vector<std::string>& missing = {});

  Distribution distribution_;
  InstallerState state_;
  bool state_loaded_ = false;
  std::unique_ptr<WizardWindow> wizard_;

 private:
  std::string previous_dir_;
};
