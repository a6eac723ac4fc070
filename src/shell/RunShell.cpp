#include "shell/RunShell.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "events/Events.h"
#include "shell/CommandEnvironment.h"
#include "text/Fork.h"
#include "text/Process.h"
#include "text/RegularFile.h"
#include "view/PrivateView.h"

extern char** environ;

namespace {

// The environment of every command, as "NAME=value" texts, and the pointers
// that posix_spawn takes; empty until SetShellEnvironment.
std::vector<std::string> shell_environment;
std::vector<char*> shell_environment_pointers;

// Signals that go back to their default action in every command: those the
// installer ignores or catches itself, unless the installer was started with
// them ignored (then the commands inherit that, as from a shell).
sigset_t command_default_signals;
bool command_signals_ready = false;

constexpr int kSignalsResetInCommands[] = {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP,
                                           SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD};

// While at least one command runs, the installer ignores SIGINT and SIGQUIT,
// as system() does: Ctrl-C at the terminal ends the command, which then
// counts as failed, and the installer goes on to say so and to restore.
std::mutex running_mutex;
int running_commands = 0;
struct sigaction saved_interrupt {};
struct sigaction saved_quit {};

void BeginCommand() {
  std::lock_guard<std::mutex> lock(running_mutex);
  if (running_commands++ > 0) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGINT, &ignore, &saved_interrupt);
  ::sigaction(SIGQUIT, &ignore, &saved_quit);
}

void EndCommand() {
  std::lock_guard<std::mutex> lock(running_mutex);
  if (running_commands == 0 || --running_commands > 0) return;
  ::sigaction(SIGINT, &saved_interrupt, nullptr);
  ::sigaction(SIGQUIT, &saved_quit, nullptr);
}

// The private view that commands run in during a transaction, and the
// working directory inside it; nullptr when commands run on the system.
const PrivateView* command_view = nullptr;
std::string view_working_dir;

// Starts the command in the view: posix_spawn cannot enter a namespace, so
// the child is forked and joins the view's mounts before it becomes the
// shell; it stays the installer's own child, as outside a view.
pid_t SpawnInView(char* const argv[], char* const environment[], ShellInput input) {
  pid_t child = ForkProcess();
  if (child != 0) return child;
  if (!command_view->JoinMounts(view_working_dir).empty()) ::_exit(127);
  if (command_signals_ready) {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
      if (sigismember(&command_default_signals, signal_number) == 1) ::sigaction(signal_number, &standard, nullptr);
    }
  }
  sigset_t no_signals;
  sigemptyset(&no_signals);
  ::sigprocmask(SIG_SETMASK, &no_signals, nullptr);
  if (input == ShellInput::Null) {
    int nullInput = ::open("/dev/null", O_RDONLY);
    if (nullInput < 0 || ::dup2(nullInput, STDIN_FILENO) < 0) ::_exit(127);
    if (nullInput != STDIN_FILENO) ::close(nullInput);
  }
  ::execve("/bin/sh", argv, environment);
  ::_exit(127);
}

bool WasIgnoredAtStart(int signal_number, const sigset_t& ignored_at_start) {
  return sigismember(&ignored_at_start, signal_number) == 1;
}

}  // namespace

void InitialiseCommandSignals() {
  sigset_t ignored_at_start;
  sigemptyset(&ignored_at_start);
  for (int signal_number : kSignalsResetInCommands) {
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
      sigaddset(&ignored_at_start, signal_number);
    }
  }
  sigemptyset(&command_default_signals);
  for (int signal_number : kSignalsResetInCommands) {
    // SIGPIPE is the installer's own to ignore: commands get it back even
    // when the caller ignored it.
    if (signal_number != SIGPIPE && WasIgnoredAtStart(signal_number, ignored_at_start)) continue;
    sigaddset(&command_default_signals, signal_number);
  }
  command_signals_ready = true;
  // A terminal or pipe that went away makes a write fail with EPIPE, which
  // the installer handles, instead of ending it in the middle of a list.
  ::signal(SIGPIPE, SIG_IGN);
}

void SetShellEnvironment(char** environment) {
  // As root, root's own home: a caller's would hand root its start-up files.
  shell_environment = CleanCommandEnvironment(
      environment, ::geteuid() == 0 ? EffectiveUsersHome() : std::nullopt);
  shell_environment_pointers.clear();
  for (std::string& entry : shell_environment) shell_environment_pointers.push_back(entry.data());
  shell_environment_pointers.push_back(nullptr);
}

void SetCommandVariable(const std::string& name, const std::string& value) {
  const std::string prefix = name + "=";
  auto same = [&](const std::string& entry) { return entry.compare(0, prefix.size(), prefix) == 0; };
  shell_environment.erase(std::remove_if(shell_environment.begin(), shell_environment.end(), same),
                          shell_environment.end());
  shell_environment.push_back(prefix + value);
  shell_environment_pointers.clear();
  for (std::string& entry : shell_environment) shell_environment_pointers.push_back(entry.data());
  shell_environment_pointers.push_back(nullptr);
}

void MakeCaptureFileSafe() {
  // The commands write "./stdout" through the shell, which follows whatever
  // is there: a symbolic link, a FIFO, a device, or a second name of another
  // file must go before a command writes.
  const std::string path = command_view != nullptr ? ViewPath(view_working_dir + "/stdout") : "stdout";
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return;
  if (S_ISREG(info.st_mode) && info.st_nlink == 1) return;
  if (S_ISDIR(info.st_mode)) return;  // the redirection fails, and says so
  ::unlink(path.c_str());
}

void SetCommandView(const PrivateView* view, const std::string& workingDir) {
  command_view = view;
  view_working_dir = workingDir;
}

std::string ViewPath(const std::string& path) {
  return command_view != nullptr ? command_view->PathInView(path) : path;
}

WaitStatus RunShell(const std::string& commandLine, ShellInput input) {
  return WaitShell(StartShell(commandLine, input));
}

StartedShell StartShell(const std::string& commandLine, ShellInput input) {
  std::string shell = "/bin/sh";
  std::string option = "-c";
  std::string command = commandLine;
  char* argv[] = {shell.data(), option.data(), command.data(), nullptr};
  char** environment = shell_environment_pointers.empty() ? environ : shell_environment_pointers.data();

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  short flags = POSIX_SPAWN_SETSIGMASK;
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  if (command_signals_ready) {
    posix_spawnattr_setsigdefault(&attributes, &command_default_signals);
    flags |= POSIX_SPAWN_SETSIGDEF;
  }
  posix_spawnattr_setflags(&attributes, flags);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input == ShellInput::Null) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }

  MakeCaptureFileSafe();
  BeginCommand();
  pid_t child = 0;
  int failed = 0;
  if (command_view != nullptr) {
    child = SpawnInView(argv, environment, input);
    failed = child < 0;
  } else {
    failed = posix_spawn(&child, "/bin/sh", &actions, &attributes, argv, environment);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    EndCommand();
    return {};
  }
  return {child};
}

WaitStatus WaitShell(StartedShell started) {
  if (started.child <= 0) return -1;
  int status = 0;
  pid_t waited = 0;
  do {
    waited = ::waitpid(started.child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  EndCommand();
  if (waited <= 0) return -1;
  return status;
}

namespace {

// Which of `markers` occur in the text that `read(chunk, size)` hands over
// chunk by chunk (the number of bytes it put in `chunk`, 0 at the end), its
// line ends dropped.
template <typename ReadChunk>
std::vector<bool> SearchChunks(std::initializer_list<std::string_view> markers, ReadChunk&& read) {
  std::vector<bool> found;
  std::size_t longest = 0;
  for (std::string_view marker : markers) {
    found.push_back(marker.empty());
    longest = std::max(longest, marker.size());
  }
  // `window` holds the tail of the joined text that a marker could still
  // begin in, followed by the newly read bytes without their line ends.
  std::string window;
  char chunk[kCaptureChunkBytes];
  for (;;) {
    std::size_t got = read(chunk, sizeof chunk);
    if (got == 0) break;
    for (std::size_t i = 0; i < got; ++i) {
      if (chunk[i] != '\n' && chunk[i] != '\r') window.push_back(chunk[i]);
    }
    std::size_t index = 0;
    for (std::string_view marker : markers) {
      if (!found[index] && window.find(marker) != std::string::npos) found[index] = true;
      ++index;
    }
    if (std::all_of(found.begin(), found.end(), [](bool hit) { return hit; })) break;
    std::size_t keep = longest > 0 ? longest - 1 : 0;
    if (window.size() > keep) window.erase(0, window.size() - keep);
  }
  return found;
}

}  // namespace

CaptureSearch SearchCaptureFile(const std::string& path, std::initializer_list<std::string_view> markers) {
  CaptureSearch search;
  int fd = OpenRegularFile(path);
  if (fd < 0) {
    search.problem = CaptureProblem::CannotOpen;
    search.found.assign(markers.size(), false);
    return search;
  }
  search.found = SearchChunks(markers, [&](char* chunk, std::size_t size) {
    for (;;) {
      ssize_t got = ::read(fd, chunk, size);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        search.problem = CaptureProblem::CannotRead;
        return std::size_t{0};
      }
      return static_cast<std::size_t>(got);
    }
  });
  ::close(fd);
  if (search.problem != CaptureProblem::None) search.found.assign(markers.size(), false);
  return search;
}

std::vector<bool> SearchCaptureText(std::string_view text,
                                    std::initializer_list<std::string_view> markers,
                                    std::size_t chunkBytes) {
  chunkBytes = std::clamp<std::size_t>(chunkBytes, 1, kCaptureChunkBytes);
  return SearchChunks(markers, [&](char* chunk, std::size_t) {
    std::size_t count = std::min(chunkBytes, text.size());
    std::copy_n(text.data(), count, chunk);
    text.remove_prefix(count);
    return count;
  });
}

namespace {
constexpr std::size_t kExcerptMaxLines = 20;
constexpr std::size_t kExcerptMaxBytes = 2048;
}  // namespace

std::string CaptureExcerpt(const std::string& capturePath, std::string_view cutNote) {
  int fd = OpenRegularFile(capturePath, O_NOFOLLOW);
  if (fd < 0) return {};
  // One byte more than is shown tells whether there is more.
  std::string text(kExcerptMaxBytes + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  bool cut = false;
  if (text.size() > kExcerptMaxBytes) {
    text.resize(kExcerptMaxBytes);
    cut = true;
  }
  std::size_t lines = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\n') continue;
    if (++lines == kExcerptMaxLines && at + 1 < text.size()) {
      text.resize(at + 1);
      cut = true;
      break;
    }
  }
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
  if (cut) text.append(cutNote).push_back('\n');
  return text;
}

WaitStatus ShellContext::Run(const std::string& commandLine, ShellInput input) const {
  if (commandStarted) commandStarted(commandLine);
  EmitCommandStarted(commandLine);
  WaitStatus status = RunShell(commandLine, input);
  // Told as a shell tells it: the exit status, 128 + the signal that killed
  // the command, -1 when it could not be started.
  // A command that failed is told with what it left in the capture file
  // (its error output, where the script sends it there).
  std::string output;
  if (status != 0 && !captureReadPath.empty()) {
    output = CaptureExcerpt(ViewPath(captureReadPath), "(the rest of the output was cut)");
  }
  EmitCommandEnded(commandLine,
                   status == -1          ? -1
                   : WIFEXITED(status)   ? WEXITSTATUS(status)
                   : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                         : status,
                   output);
  return status;
}

CaptureSearch ReadCapture(const ShellContext& context, std::initializer_list<std::string_view> markers) {
  return SearchCaptureFile(ViewPath(context.captureReadPath), markers);
}

ProbeAnswer OutputContains(const ShellContext& context, std::string_view marker) {
  CaptureSearch search = ReadCapture(context, {marker});
  return {search.found.front(), search.problem};
}

std::string CaptureProblemLine(const ShellContext& context, CaptureProblem problem) {
  if (problem == CaptureProblem::CannotRead) return "Error: cannot read " + ViewPath(context.captureReadPath);
  return context.captureUnreadableText.str();
}

int CaptureProblemStatus(CaptureProblem problem) {
  return problem == CaptureProblem::CannotRead ? kExitIoError : kExitCannotWork;
}
