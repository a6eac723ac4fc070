// The test program's entry and the shared test fixture.
//
// Started from outside the sandbox (by ctest, or by hand as root), the
// program runs every selected test again, one by one, each in a fresh
// scripts/sandbox with stand-ins for the product's prerequisites. Inside,
// it starts an X server of its own (Xvfb, which picks a free display
// itself, so tests can run in parallel), initialises the toolkit and runs
// the test.
#include "wizard/WizardTesting.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtkmm/main.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <thread>

#include "script/InstallScript.h"
#include "shell/Prerequisites.h"

// Runs the test program in two roles and gives the tests their tools. The outer run asks a copy of
// itself for the test names, starts one sandboxed copy per name and collects the nonzero statuses;
// the inner run brings up the X server, then the toolkit, then the test. The fixture's constructor
// writes the distribution and enters it, and OpenWizard loads the state and builds the window.
// Window and test share one thread, so queued events are handled only while Settle, or a wait
// built on it, runs the main loop.
extern char** environ;

namespace {

// Only the presence of this variable counts, not its value: main takes the inner role when it is
// set, which keeps a sandboxed run from starting sandboxes again.
constexpr const char* kInsideVariable = "DRAVIK_WIZARD_TEST_INSIDE";
constexpr const char* kOrdinaryUserSuitePrefix = "OrdinaryUser";
constexpr int kOrdinaryUser = 65534;

std::string OwnPath() {
  char path[4096];
  // readlink adds no terminating zero, so the string is built from the returned length. A failure
  // gives an empty path.
  ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  return std::string(path, static_cast<std::size_t>(length));
}

// The full names of the tests that `arguments` select.
std::vector<std::string> SelectedTests(const std::string& self, const std::string& arguments) {
  std::vector<std::string> names;
  // The program lists its own tests under the caller's arguments, so a filter given outside is
  // applied by GoogleTest itself and need not be parsed here.
  std::string command = Quote(self) + arguments + " --gtest_list_tests";
  FILE* listing = ::popen(command.c_str(), "r");
  if (listing == nullptr) return names;
  std::string suite;
  char line[4096];
  while (std::fgets(line, sizeof line, listing) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) continue;
    // The listing has a suite flush left, with its dot, and its tests below it, indented by two
    // spaces. "WizardTest." followed by "  Opens" gives "WizardTest.Opens"; anything after the
    // next space, such as a parameter note, is cut off.
    if (text[0] != ' ') {
      suite = text.substr(0, text.find(' '));
    } else {
      std::string name = text.substr(2);
      name = name.substr(0, name.find(' '));
      names.push_back(suite + name);
    }
  }
  ::pclose(listing);
  return names;
}

// Under LeakSanitizer, what the toolkit keeps until the process ends is not
// reported (see toolkit-leaks.supp).
std::string LeakCheckOptions() {
  const char* given = std::getenv("LSAN_OPTIONS");
  std::string options = given != nullptr ? given : "";
  // Options are separated by colons, so the caller's own are kept: "verbosity=1" becomes
  // "verbosity=1:suppressions=...".
  if (!options.empty()) options += ":";
  return "LSAN_OPTIONS=" + options + "suppressions=" DRAVIK_SOURCE_DIR "/src/wizard/toolkit-leaks.supp";
}

int RunEachTestInSandbox(const std::vector<std::string>& originalArguments) {
  std::string self = OwnPath();
  std::string arguments;
  // The arguments end up in shell command lines, so each is quoted to arrive as one word.
  for (const std::string& argument : originalArguments) arguments += " " + Quote(argument);
  std::vector<std::string> tests = SelectedTests(self, arguments);
  if (tests.empty()) {
    std::cerr << "wizard_tests: no test selected\n";
    return 1;
  }
  std::vector<std::string> failed;
  for (const std::string& test : tests) {
    SandboxOptions options;
    options.environment = {std::string(kInsideVariable) + "=1", "GSETTINGS_BACKEND=memory",
                           "NO_AT_BRIDGE=1", LeakCheckOptions()};
    // rfind with position 0 matches only at the start of the name. For other suites the user stays
    // unset.
    if (test.rfind(kOrdinaryUserSuitePrefix, 0) == 0) options.user = kOrdinaryUser;
    std::cout << "[ sandbox  ] " << test
              << (options.user ? " (as user " + std::to_string(*options.user) + ")" : "") << "\n"
              << std::flush;
    SandboxRun run;
    try {
      // The filter stands after the original arguments because GoogleTest lets the last one win: a
      // caller's "WizardTest.*" is narrowed to this single test, while the other flags still
      // apply.
      run = RunInSandbox(Quote(self) + arguments + " --gtest_filter=" + Quote(test), options);
    } catch (const std::exception& error) {
      // A sandbox that cannot be run ends the whole program, unlike a failing test, which is noted
      // while the rest go on.
      std::cerr << "wizard_tests: " << error.what() << "\n";
      return 1;
    }
    std::cout << run.out << std::flush;
    std::cerr << run.err << std::flush;
    if (run.status != 0) failed.push_back(test);
  }
  std::cout << "[ sandbox  ] " << tests.size() - failed.size() << " of " << tests.size()
            << " tests passed\n";
  for (const std::string& test : failed) std::cout << "[  FAILED  ] " << test << "\n";
  return failed.empty() ? 0 : 1;
}

// An X server for this process alone; DISPLAY names it while it runs.
class XServer {
 public:
  // Starts Xvfb with the pipe's write end as its descriptor 3, where it reports the display it
  // picked. Each early return leaves started_ false, which main checks.
  XServer() {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24",
                          "-nolisten", "tcp", nullptr};
    int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
      pid_ = -1;
      ::close(pipeFds[0]);
      return;
    }
    // The read blocks until the server has sent its number and a line feed, so the display is
    // known before it is used: "7" becomes DISPLAY ":7". This process has closed its own write end
    // by now; otherwise a server that died early would leave the read waiting for ever.
    std::string display;
    char c = 0;
    while (::read(pipeFds[0], &c, 1) == 1 && c != '\n') display += c;
    ::close(pipeFds[0]);
    // pid_ stays set here, so the destructor still ends and reaps a server that gave no display.
    if (display.empty()) return;
    ::setenv("DISPLAY", (":" + display).c_str(), 1);
    started_ = true;
  }
  ~XServer() {
    // The check matters: kill with -1 would signal every process this one may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool Started() const { return started_; }

 private:
  pid_t pid_ = -1;
  bool started_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  // Copied before InitGoogleTest, which removes the flags it recognises from argv; the sandboxed
  // runs need them too.
  std::vector<std::string> originalArguments(argv + 1, argv + argc);
  ::testing::InitGoogleTest(&argc, argv);
  // Listing must come before the sandbox check. SelectedTests starts this program without the
  // inside variable, so in the other order each listing would start another listing without end.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  if (std::getenv(kInsideVariable) == nullptr) return RunEachTestInSandbox(originalArguments);

  // Declared before the toolkit, which connects to DISPLAY when it is made. Destruction runs in
  // reverse, so the server also outlives the toolkit.
  XServer server;
  if (!server.Started()) {
    std::cerr << "wizard_tests: cannot start Xvfb\n";
    return 1;
  }
  Gtk::Main toolkit(argc, argv);
  return RUN_ALL_TESTS();
}

// ------------------------------------------------------- shared by the tests

void Settle(int milliseconds) {
  // The body runs at least once, so Settle(0) still handles what is pending. The short sleep keeps
  // the wait from spinning and lets other threads and processes get on.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  do {
    while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < until);
}

std::string Shell(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return output;
  }
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  // Reached only after the output has been read to its end. The status is nonzero for a failing
  // exit as well as for a death by signal.
  int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << command;
  return output;
}

std::vector<Gtk::Window*> OtherWindows(const Gtk::Window& wizard) {
  std::vector<Gtk::Window*> windows;
  for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
    // Popup windows such as menus and tooltips are top-level windows to GTK too; the type check
    // leaves them out.
    if (window != &wizard && window->get_visible() &&
        window->get_window_type() == Gtk::WINDOW_TOPLEVEL) {
      windows.push_back(window);
    }
  }
  return windows;
}

// Presses and releases the key of `keyval` on `window`, then lets the main
// loop run.
void PressKey(Gtk::Window& window, guint keyval, GdkModifierType state) {
  GdkDisplay* display = gdk_display_get_default();
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  // Finds a physical key that produces keyval in the current keymap; the first match serves.
  // ASSERT_TRUE returns from this function, so without a match no event is sent.
  ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys,
                                                &count) &&
              count > 0)
      << "no key for " << gdk_keyval_name(keyval);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    // gdk_event_free drops a reference to the event's window, so the event needs one of its own.
    event->key.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = state;
    event->key.keyval = keyval;
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event->key.group = static_cast<guint8>(keys[0].group);
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    // The event goes straight to GTK rather than through the X server, so the window need not hold
    // the X input focus.
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  g_free(keys);
  Settle();
}

namespace {

// Relative luminance of an sRGB colour, as contrast ratios are computed.
double Luminance(const Gdk::RGBA& colour) {
  // Undoes the sRGB curve before the channels are weighted: a channel of 0.5 counts as about 0.21.
  auto linear = [](double channel) {
    return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(colour.get_red()) + 0.7152 * linear(colour.get_green()) +
         0.0722 * linear(colour.get_blue());
}

}  // namespace

double ContrastOnWindow(Gtk::Widget& widget) {
  Gdk::RGBA text = widget.get_style_context()->get_color(Gtk::STATE_FLAG_NORMAL);
  Gtk::Widget* window = widget.get_toplevel();
  // GTK 3 marks this getter as deprecated; the macros silence the warning for this one call.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  Gdk::RGBA background = window->get_style_context()->get_background_color(Gtk::STATE_FLAG_NORMAL);
  G_GNUC_END_IGNORE_DEPRECATIONS
  double lighter = std::max(Luminance(text), Luminance(background));
  double darker = std::min(Luminance(text), Luminance(background));
  return (lighter + 0.05) / (darker + 0.05);
}

bool ShowsRed(Gtk::Widget& widget) {
  Gdk::RGBA colour = widget.get_style_context()->get_color(Gtk::STATE_FLAG_NORMAL);
  return colour.get_red() > 0.5 && colour.get_green() < 0.2 && colour.get_blue() < 0.2 &&
         colour.get_alpha() == 1.0;
}

std::string InstallScriptText(const std::string& backup, const std::string& install,
                              const std::string& restore) {
  return "# test script\n[Backup]\n" + backup + "\n[Install]\n" + install +
         "\n[CleanUp]\ntrue\n\n[Restore]\n" + restore + "\n[UnInstall]\ntrue\n";
}

// The trailing & lets Shell return at once. The redirection is needed as well: a sleep that held
// Shell's pipe open would keep it reading for the full 600 seconds.
void StartRunningProduct() {
  // ps lists the process by the name it was started under.
  Shell("bash -c 'exec -a /usr/bin/dravik sleep 600' >/dev/null 2>&1 &");
}

WizardTest::WizardTest() {
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) != nullptr) previous_dir_ = cwd;
  // Without the appended texts: the wizard then shows them in English, which
  // is what the tests of those texts compare with.
  WriteIndexLanguageFiles(distribution_, false);
  distribution_.Remove("stdout");
  // The backup list appends a line at each run, so its file shows how often it ran; the install
  // and restore lists leave marker files that show whether they ran.
  WriteScript(InstallScriptText("mkdir -p /var/lib/wizard-test\necho backup >> /var/lib/wizard-test/backups\n",
                                "mkdir -p /usr/share/wizard-test\ntouch /usr/share/wizard-test/installed\n",
                                "mkdir -p /var/lib/wizard-test\ntouch /var/lib/wizard-test/restored\n"));
  if (::chdir(distribution_.Dir().c_str()) != 0) ADD_FAILURE() << "cannot enter the distribution";
}

WizardTest::~WizardTest() {
  // The window goes first, since it refers to state_, and the events it leaves behind are handled
  // while the state and the distribution still exist. Only then does the process leave the copy.
  wizard_.reset();
  Settle(0);
  if (!previous_dir_.empty() && ::chdir(previous_dir_.c_str()) != 0) {
  }
}

void WizardTest::LoadState(Language language) {
  state_.programDir = distribution_.Dir();
  // Both loaders return a value only when there is a problem. The failure is recorded and the
  // function carries on, so the state counts as loaded even then.
  if (std::optional<RunStop> problem = LoadLanguage(state_.messages, state_.programDir, language)) {
    ADD_FAILURE() << problem->line;
  }
  if (std::optional<RunStop> problem = LoadInstallScript(state_.script, state_.programDir)) {
    ADD_FAILURE() << problem->line;
  }
  state_loaded_ = true;
}

WizardWindow& WizardTest::OpenWizard() {
  // A test that wants another language calls LoadState itself beforehand; this call then leaves
  // that state alone.
  if (!state_loaded_) LoadState();
  // Stored in wizard_ before the wait, which reads it. The window shows itself when built, but its
  // first frame is drawn only once the main loop runs.
  wizard_ = std::make_unique<WizardWindow>(state_);
  WaitForWelcomeTests();
  return *wizard_;
}

void WizardTest::WaitForWelcomeTests() {
  // The welcome tests follow the first frame; their ps may take a while on
  // a loaded machine.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!wizard_->WelcomeTestsDone() && std::chrono::steady_clock::now() < deadline) Settle(10);
  EXPECT_TRUE(wizard_->WelcomeTestsDone()) << "the welcome tests did not finish within 60 seconds";
  Settle();
}

void WizardTest::Press(Gtk::Button& button) {
  // clicked() emits its signal even on a hidden or insensitive button, so without this check a
  // test could take a path closed to users.
  EXPECT_TRUE(button.get_visible() && button.is_sensitive())
      << "pressed a button that a user cannot press: " << button.get_label();
  button.clicked();
  Settle();
}

void WizardTest::WaitForWorker() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Settling inside the loop keeps the main loop running while the worker is busy. Past the
  // deadline the test is marked as failed, and the caller continues.
  while (wizard_->Busy()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the wizard's commands did not finish within 60 seconds";
      return;
    }
    Settle(10);
  }
  Settle();
}

void WizardTest::GoToPrerequisites() {
  Press(wizard_->NextButton());
  wizard_->LicenceAccept().set_active(true);
  // This Next leaves the licence page and starts the prerequisite check, so the page number is
  // compared only after the worker has finished.
  Press(wizard_->NextButton());
  WaitForWorker();
  ASSERT_EQ(wizard_->PageShown(), static_cast<int>(WizardPage::Prerequisites));
}

std::vector<ListRow> WizardTest::ProbeRows(const std::vector<std::string>& missing) {
  std::vector<ListRow> rows;
  for (const PrerequisiteProbe& probe : PrerequisiteProbes) {
    bool isMissing = false;
    // Labels are compared whole. A missing one gets the status "<G18>" and the others "<G19>", in
    // the order of PrerequisiteProbes; a label in missing that matches no probe has no effect.
    for (const std::string& label : missing) isMissing = isMissing || label == probe.wizardLabel;
    rows.push_back({probe.wizardLabel, Gui(isMissing ? 18 : 19)});
  }
  return rows;
}
