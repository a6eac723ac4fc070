// The console dialogue on a real terminal: the installer runs inside the
// sandbox with a pseudo-terminal as its standard input and output, as its
// controlling terminal, so keys arrive one by one and Ctrl-C interrupts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Harness.h"
#include "lang/MessageIndex.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(30);

std::string C(int index) { return "<C" + std::to_string(index) + ">"; }

// Runs the sandbox on the slave side of a new pseudo-terminal and talks to
// it through the master side. The slave stays open here as well, so its
// settings can be read at any time.
class PtyRun {
 public:
  PtyRun(const std::vector<std::string>& sandboxArguments, const std::string& errorFile) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
      return;
    }
    std::string slaveName = ::ptsname(master_);
    slave_ = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0 || ::tcgetattr(slave_, &before_) != 0) {
      ADD_FAILURE() << "cannot open " << slaveName;
      return;
    }
    std::vector<std::string> args = {std::string(DRAVIK_SOURCE_DIR) + "/scripts/sandbox"};
    args.insert(args.end(), sandboxArguments.begin(), sandboxArguments.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      // A session of its own with the slave as controlling terminal: the
      // terminal then sends SIGINT to this process group on Ctrl-C.
      ::setsid();
      int terminal = ::open(slaveName.c_str(), O_RDWR);
      int error = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (terminal < 0 || error < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0) ::_exit(126);
      ::dup2(terminal, 0);
      ::dup2(terminal, 1);
      ::dup2(error, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }

  ~PtyRun() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }

  // Everything the terminal showed so far, with its CR LF line ends as LF.
  std::string Output() const {
    std::string text;
    for (std::size_t i = 0; i < raw_.size(); ++i) {
      if (raw_[i] == '\r' && i + 1 < raw_.size() && raw_[i + 1] == '\n') continue;
      text += raw_[i];
    }
    return text;
  }

  // Reads until the output ends with `text`.
  bool WaitForOutputEnding(const std::string& text) {
    auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
      std::string output = Output();
      if (output.size() >= text.size() &&
          output.compare(output.size() - text.size(), text.size(), text) == 0) {
        return true;
      }
      if (!ReadSome(100)) {
        if (HasExited()) return false;
      }
    }
    return false;
  }

  // Waits until the terminal is in single-key mode (the installer reads a key).
  bool WaitForKeyMode() {
    auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
      struct termios now {};
      if (::tcgetattr(slave_, &now) == 0 && (now.c_lflag & ICANON) == 0) return true;
      ReadSome(10);
    }
    return false;
  }

  struct termios Settings() const {
    struct termios now {};
    ::tcgetattr(slave_, &now);
    return now;
  }
  const struct termios& SettingsBefore() const { return before_; }

  void SetSettings(const struct termios& settings) {
    ASSERT_EQ(::tcsetattr(slave_, TCSANOW, &settings), 0);
  }

  void Send(const std::string& keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // Waits for the sandbox to end; its exit status, or -1 after the patience.
  int Finish() {
    auto deadline = Clock::now() + kPatience;
    while (!HasExited() && Clock::now() < deadline) ReadSome(100);
    while (ReadSome(100)) {
    }
    if (!exited_) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }

 private:
  // Reads what the terminal has within `milliseconds`; false when nothing came.
  bool ReadSome(int milliseconds) {
    pollfd ready = {master_, POLLIN, 0};
    if (::poll(&ready, 1, milliseconds) <= 0 || !(ready.revents & POLLIN)) return false;
    char buffer[4096];
    ssize_t got = ::read(master_, buffer, sizeof buffer);
    if (got <= 0) return false;
    raw_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  bool HasExited() {
    if (!exited_ && pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
    return exited_;
  }

  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
  std::string raw_;
  struct termios before_ {};
};

void ExpectSameSettings(const struct termios& before, const struct termios& after) {
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(0, std::memcmp(after.c_cc, before.c_cc, sizeof before.c_cc)) << "control characters";
}

const char* const kPerlModules[][2] = {
    {"/etc/perl/Glib.pm", "Glib"},         {"/etc/perl/Gnome2.pm", "Gnome2"},
    {"/etc/perl/Gnome2/Canvas.pm", "Gnome2::Canvas"}, {"/etc/perl/Gnome2/VFS.pm", "Gnome2::VFS"},
    {"/etc/perl/Gtk2.pm", "Gtk2"},         {"/etc/perl/Gtk2/TrayIcon.pm", "Gtk2::TrayIcon"},
};

class ConsolePtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteIndexLanguageFiles(dist);
    dist.Write("Install.conf", "[Install]\ncp dravik /usr/bin/dravik\n");
    dist.Write("ip-up.install", ShellScript("exit 0\n"), 0755);
    dist.Write("ip-down.install", ShellScript("exit 0\n"), 0755);
    // Stand-ins for the prerequisites, and the sandbox's diagnostics, live
    // beside the distribution.
    dist.Write("stand-in", ShellScript("exit 0\n"), 0755);
    for (const char* path : {"/usr/sbin/pppd", "/usr/sbin/chat", "/usr/bin/wget"}) {
      seeds.push_back("--seed");
      seeds.push_back(std::string(path) + "=" + dist.Path("stand-in"));
    }
    int counter = 0;
    for (const auto& module : kPerlModules) {
      std::string name = "module" + std::to_string(counter++) + ".pm";
      dist.Write(name, std::string("package ") + module[1] + ";\n1;\n");
      seeds.push_back("--seed");
      seeds.push_back(std::string(module[0]) + "=" + dist.Path(name));
    }
  }

  // The sandbox's arguments for running `command` (by default the console
  // dialogue) in the distribution's directory.
  std::vector<std::string> Arguments(
      const std::vector<std::string>& command = {"./dravik-setup", "-c"}) const {
    std::vector<std::string> args = seeds;
    for (const char* arg : {"--quiet-report", "--chdir"}) args.push_back(arg);
    args.push_back(dist.Dir());
    for (const char* arg : {"--", "/usr/bin/env", "LANG=C"}) args.push_back(arg);
    args.insert(args.end(), command.begin(), command.end());
    return args;
  }

  std::string Diagnostics() const { return dist.Read("sandbox.err"); }

  Distribution dist;
  std::vector<std::string> seeds;
};

const std::string kClear = "\033[H\033[2J";

std::string UpToTheQuestion() {
  std::string text = kClear + C(1) + "\n\n" + C(3) + "\n";
  for (const char* label : kPrerequisiteConsoleLabels) text += label + C(4) + "\n";
  return text + "\n" + C(38) + C(39) + "\n\n" + C(49) + "\n" + C(50) + "\n\n" + C(51) + "\n\n";
}

TEST_F(ConsolePtyTest, ReadsSingleKeysWithoutEchoAndRestoresTheTerminal) {
  PtyRun run(Arguments(), dist.Path("sandbox.err"));
  ASSERT_TRUE(run.WaitForOutputEnding(UpToTheQuestion())) << run.Output() << Diagnostics();
  ASSERT_TRUE(run.WaitForKeyMode());
  struct termios asking = run.Settings();
  EXPECT_EQ(asking.c_lflag & ECHO, 0u) << "keys are not echoed";
  EXPECT_NE(asking.c_lflag & ISIG, 0u) << "Ctrl-C still interrupts";

  // "y" without Enter answers at once.
  run.Send("y");
  std::string pppdQuestion = "\n\n" + C(52) + "\n";
  ASSERT_TRUE(run.WaitForOutputEnding(pppdQuestion)) << run.Output() << Diagnostics();
  ASSERT_TRUE(run.WaitForKeyMode());
  // An arrow key sends ESC [ A: one key, and no. Its last bytes must not
  // answer the next question.
  run.Send("\033[A");
  std::string ipQuestion = "\n" + C(55) + "\n" + C(56) + "\n" + C(57) + "\n\n";
  ASSERT_TRUE(run.WaitForOutputEnding(ipQuestion)) << run.Output() << Diagnostics();
  ASSERT_TRUE(run.WaitForKeyMode());
  run.Send("y");

  EXPECT_EQ(run.Finish(), 0) << Diagnostics();
  EXPECT_EQ(run.Output(), UpToTheQuestion() + kClear + C(41) + "\n" + " /usr/bin/dravik\n" +
                              pppdQuestion + ipQuestion + C(59) + "\n" + C(46) + C(44) + "\n\n" +
                              C(ConsoleText::HowToStart) + "\n");
  ExpectSameSettings(run.SettingsBefore(), run.Settings());
}

// Ctrl-C at the installation question: one line says that nothing was
// changed, and the run ends by the signal (the shell's status 130).
TEST_F(ConsolePtyTest, CtrlCAtAQuestionEndsTheRunAndRestoresTheTerminal) {
  PtyRun run(Arguments(), dist.Path("sandbox.err"));
  ASSERT_TRUE(run.WaitForOutputEnding(UpToTheQuestion())) << run.Output() << Diagnostics();
  ASSERT_TRUE(run.WaitForKeyMode());
  run.Send("\x03");
  EXPECT_EQ(run.Finish(), 128 + SIGINT) << Diagnostics();
  EXPECT_EQ(run.Output(), UpToTheQuestion() + "\n" + C(ConsoleText::InterruptedAtQuestion) + "\n");
  ExpectSameSettings(run.SettingsBefore(), run.Settings());
}

// After the installation, the line says that dravik is installed.
TEST_F(ConsolePtyTest, CtrlCAtAQuestionAfterTheInstallationSaysItIsInstalled) {
  PtyRun run(Arguments(), dist.Path("sandbox.err"));
  ASSERT_TRUE(run.WaitForOutputEnding(UpToTheQuestion())) << run.Output() << Diagnostics();
  ASSERT_TRUE(run.WaitForKeyMode());
  run.Send("y");
  std::string pppdQuestion = "\n\n" + C(52) + "\n";
  ASSERT_TRUE(run.WaitForOutputEnding(pppdQuestion)) << run.Output() << Diagnostics();
  ASSERT_TRUE(run.WaitForKeyMode());
  run.Send("\x03");
  EXPECT_EQ(run.Finish(), 128 + SIGINT) << Diagnostics();
  EXPECT_EQ(run.Output(), UpToTheQuestion() + kClear + C(41) + "\n /usr/bin/dravik\n" + pppdQuestion + "\n" +
                              C(ConsoleText::InterruptedAfterInstall) + "\n");
  ExpectSameSettings(run.SettingsBefore(), run.Settings());
}

// A wizard started on a terminal without a display: one line says why, and
// the console dialogue starts by itself with that line above it.
TEST_F(ConsolePtyTest, WithoutADisplayTheConsoleDialogueStartsByItself) {
  PtyRun run(Arguments({"DISPLAY=", "./dravik-setup"}), dist.Path("sandbox.err"));
  const std::string line = C(ConsoleText::NoDisplay) + "\n";
  std::string expected = UpToTheQuestion();
  expected.insert(kClear.size(), line);
  ASSERT_TRUE(run.WaitForOutputEnding(expected)) << run.Output() << Diagnostics();
  ASSERT_TRUE(run.WaitForKeyMode());
  run.Send("n");
  EXPECT_EQ(run.Finish(), 0) << Diagnostics();
  EXPECT_EQ(run.Output().substr(0, expected.size()), expected);
  ExpectSameSettings(run.SettingsBefore(), run.Settings());
}

// The host's process ids of the distribution's installer, found through
// /proc (it runs in the sandbox's own pid namespace): as root, the process
// that was started and the one that runs the dialogue from the private copy.
std::vector<pid_t> InstallerPids(const Distribution& dist) {
  const std::string program = dist.Path("dravik-setup");
  std::vector<pid_t> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path() / "exe", error) == program) {
      pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return pids;
}

// Stopped at a question and continued (as Ctrl-Z and fg do), after the
// shell put the terminal back into line mode: the question still takes a
// single key without echo.
TEST_F(ConsolePtyTest, AfterAStopAndContinueTheQuestionStillTakesASingleKey) {
  PtyRun run(Arguments(), dist.Path("sandbox.err"));
  ASSERT_TRUE(run.WaitForOutputEnding(UpToTheQuestion())) << run.Output() << Diagnostics();
  ASSERT_TRUE(run.WaitForKeyMode());
  // Both stop and continue, as Ctrl-Z and fg stop and continue the job.
  std::vector<pid_t> installer = InstallerPids(dist);
  ASSERT_FALSE(installer.empty());
  for (pid_t pid : installer) ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  run.SetSettings(run.SettingsBefore());  // what the shell does before it shows its prompt
  for (pid_t pid : installer) ASSERT_EQ(::kill(pid, SIGCONT), 0);
  ASSERT_TRUE(run.WaitForKeyMode());
  EXPECT_EQ(run.Settings().c_lflag & ECHO, 0u) << "keys are not echoed";

  run.Send("y");
  std::string pppdQuestion = "\n\n" + C(52) + "\n";
  ASSERT_TRUE(run.WaitForOutputEnding(pppdQuestion)) << run.Output() << Diagnostics();
  run.Send("n");
  ASSERT_TRUE(run.WaitForKeyMode());
  run.Send("n");
  EXPECT_EQ(run.Finish(), 0) << Diagnostics();
  EXPECT_EQ(run.Output().find("yn"), std::string::npos) << "no key was echoed: " << run.Output();
  ExpectSameSettings(run.SettingsBefore(), run.Settings());
}

// An install command leaves the terminal non-blocking (the flag belongs to
// the terminal, shared by every process that has it open): the questions
// after it still wait for a key instead of taking "no key yet" for "no".
TEST_F(ConsolePtyTest, ANonBlockingTerminalStillWaitsForTheKey) {
  dist.Write("Install.conf",
             "[Install]\ncp dravik /usr/bin/dravik\n"
             "python3 -c 'import fcntl, os; fcntl.fcntl(0, fcntl.F_SETFL, "
             "fcntl.fcntl(0, fcntl.F_GETFL) | os.O_NONBLOCK)'\n");
  PtyRun run(Arguments(), dist.Path("sandbox.err"));
  ASSERT_TRUE(run.WaitForOutputEnding(UpToTheQuestion())) << run.Output() << Diagnostics();
  ASSERT_TRUE(run.WaitForKeyMode());
  run.Send("y");
  std::string pppdQuestion = "\n\n" + C(52) + "\n";
  ASSERT_TRUE(run.WaitForOutputEnding(pppdQuestion)) << run.Output() << Diagnostics();
  // Nothing answers by itself while the user thinks.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(run.WaitForOutputEnding(pppdQuestion)) << run.Output();
  run.Send("y");
  std::string ipQuestion = "\n" + C(55) + "\n" + C(56) + "\n" + C(57) + "\n\n";
  ASSERT_TRUE(run.WaitForOutputEnding(ipQuestion)) << run.Output() << Diagnostics();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(run.WaitForOutputEnding(ipQuestion)) << run.Output();
  run.Send("y");
  EXPECT_EQ(run.Finish(), 0) << Diagnostics();
  EXPECT_NE(run.Output().find(C(59)), std::string::npos) << "the ip scripts were installed";
}

}  // namespace
