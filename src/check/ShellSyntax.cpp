#include "check/ShellSyntax.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

extern char** environ;

namespace {

struct Finished {
  int status = -1;     // exit status, -1 when it did not exit normally
  std::string output;  // standard output and error together
};

// Runs `argv` with `input` on its standard input and collects what it
// writes. Nothing when it cannot be started.
std::optional<Finished> RunWithInput(const std::vector<std::string>& argv, const std::string& input) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return std::nullopt;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // The tools get a plain environment: nothing of the caller's can change
  // how they read the text.
  std::string path = "PATH=/usr/local/bin:/usr/bin:/bin";
  char* environment[] = {path.data(), const_cast<char*>("LC_ALL=C.UTF-8"), nullptr};
  pid_t pid = -1;
  int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environment);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (failed != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return std::nullopt;
  }
  // A reader that stops early must not end the check.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  std::size_t written = 0;
  while (written < input.size()) {
    ssize_t done = ::write(in[1], input.data() + written, input.size() - written);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) break;
    written += static_cast<std::size_t>(done);
  }
  ::close(in[1]);
  ::sigaction(SIGPIPE, &previous, nullptr);
  Finished finished;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    finished.output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return finished;
}

}  // namespace

std::optional<std::string> ShellSyntaxError(const std::string& command) {
  std::optional<Finished> run = RunWithInput({"/bin/sh", "-n"}, command + "\n");
  if (!run) return "/bin/sh could not be started";
  if (run->status == 0) return std::nullopt;
  std::string first = run->output.substr(0, run->output.find('\n'));
  // "/bin/sh: 2: Syntax error: ..." -> "Syntax error: ..."
  for (const char* prefix : {"/bin/sh: ", "sh: "}) {
    if (first.rfind(prefix, 0) != 0) continue;
    std::size_t number = std::string(prefix).size();
    std::size_t end = first.find_first_not_of("0123456789", number);
    if (end != std::string::npos && end > number && first.compare(end, 2, ": ") == 0) {
      first.erase(0, end + 2);
    }
  }
  return first.empty() ? "syntax error" : first;
}

std::optional<std::vector<ShellCheckNote>> ShellCheckNotes(const std::string& script) {
  std::optional<Finished> run =
      RunWithInput({"shellcheck", "--shell=sh", "--format=gcc", "-"}, script);
  // 0: no notes, 1: notes; anything else: shellcheck could not do its work.
  if (!run || (run->status != 0 && run->status != 1)) return std::nullopt;
  std::vector<ShellCheckNote> notes;
  std::istringstream lines(run->output);
  std::string line;
  while (std::getline(lines, line)) {
    // -:LINE:COLUMN: LEVEL: MESSAGE
    if (line.rfind("-:", 0) != 0) continue;
    std::size_t lineEnd = line.find(':', 2);
    std::size_t columnEnd = lineEnd == std::string::npos ? lineEnd : line.find(':', lineEnd + 1);
    if (columnEnd == std::string::npos) continue;
    std::string rest = line.substr(columnEnd + 1);
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    notes.push_back({std::strtoul(line.c_str() + 2, nullptr, 10), rest});
  }
  return notes;
}
