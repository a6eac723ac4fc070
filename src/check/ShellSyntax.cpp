#include "check/ShellSyntax.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "check/PlainSyntax.h"

namespace {

// Where the tools are looked for; the caller's PATH plays no part.
constexpr const char* kToolPath[] = {"/usr/local/bin", "/usr/bin", "/bin"};

std::optional<std::string> FindTool(const std::string& name) {
  for (const char* dir : kToolPath) {
    std::string path = std::string(dir) + "/" + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return std::nullopt;
}

constexpr std::size_t kMaxOutputBytes = 1 << 20;

long long MonotonicMilliseconds() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

}  // namespace

LimitedRun RunLimited(const std::vector<std::string>& argv, const std::string& input,
                      const RunLimits& limits) {
  LimitedRun run;
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return run;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return run;
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // The tools get a plain environment: nothing of the caller's can change
  // how they read the text.
  char path[] = "PATH=/usr/local/bin:/usr/bin:/bin";
  char locale[] = "LC_ALL=C.UTF-8";
  char* environment[] = {path, locale, nullptr};
  struct rlimit memory {
    limits.memoryBytes, limits.memoryBytes
  };
  struct rlimit current {};
  if (::getrlimit(RLIMIT_AS, &current) == 0 && current.rlim_max != RLIM_INFINITY &&
      current.rlim_max < memory.rlim_max) {
    memory.rlim_cur = memory.rlim_max = current.rlim_max;
  }
  // vfork: the child borrows the parent's memory until it execs, so that
  // starting a tool costs no copy of the parent's page tables (a fork of
  // this process, with Pango's libraries mapped, cost more than the tool's
  // own start). As in posix_spawn, every signal stays blocked until the
  // child has put the handlers it inherited back to their defaults.
  sigset_t blocked, callerMask;
  ::sigfillset(&blocked);
  ::pthread_sigmask(SIG_SETMASK, &blocked, &callerMask);
  pid_t pid = ::vfork();
  if (pid == 0) {
    // Only system calls: the child shares the parent's memory.
    for (int signal = 1; signal < NSIG; ++signal) {
      struct sigaction action {};
      if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_DFL &&
          action.sa_handler != SIG_IGN) {
        action.sa_handler = SIG_DFL;
        action.sa_flags = 0;
        ::sigaction(signal, &action, nullptr);
      }
    }
    ::sigprocmask(SIG_SETMASK, &callerMask, nullptr);
    ::setpgid(0, 0);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    if (::chdir("/") != 0 || ::setrlimit(RLIMIT_AS, &memory) != 0) ::_exit(127);
    ::execve(args[0], args.data(), environment);
    ::_exit(127);
  }
  ::pthread_sigmask(SIG_SETMASK, &callerMask, nullptr);
  ::close(in[0]);
  ::close(out[1]);
  if (pid < 0) {
    ::close(in[1]);
    ::close(out[0]);
    return run;
  }
  run.started = true;
  // Input and output at once, so that neither side waits on a full pipe,
  // until the output ends or the time is up.
  ::fcntl(in[1], F_SETFL, O_NONBLOCK);
  std::size_t written = 0;
  int writeFd = in[1];
  if (input.empty()) {
    ::close(writeFd);
    writeFd = -1;
  }
  long long deadline = MonotonicMilliseconds() + limits.seconds * 1000LL;
  // A reader that stops early must not end the check.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  for (;;) {
    long long left = deadline - MonotonicMilliseconds();
    if (left <= 0) {
      run.timedOut = true;
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      break;
    }
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {writeFd, POLLOUT, 0}};
    int ready = ::poll(fds, writeFd >= 0 ? 2 : 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (writeFd >= 0 && fds[1].revents) {
      ssize_t done = ::write(writeFd, input.data() + written, input.size() - written);
      if (done > 0) written += static_cast<std::size_t>(done);
      if ((done < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
        ::close(writeFd);
        writeFd = -1;
      }
    }
    if (fds[0].revents) {
      char buffer[4096];
      ssize_t got = ::read(out[0], buffer, sizeof buffer);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) break;
      // Past its limit the output is read and dropped.
      std::size_t room = kMaxOutputBytes - std::min(kMaxOutputBytes, run.output.size());
      run.output.append(buffer, std::min(room, static_cast<std::size_t>(got)));
    }
  }
  if (writeFd >= 0) ::close(writeFd);
  ::close(out[0]);
  ::sigaction(SIGPIPE, &previous, nullptr);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Whatever the program left running in its group ends with it.
  ::kill(-pid, SIGKILL);
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

namespace {

// The length of a leading "/bin/sh: 2: " or "sh: 2: " in `line`; 0 when
// it has none.
std::size_t ShellPrefixLength(const std::string& line) {
  for (std::string_view prefix : {"/bin/sh: ", "sh: "}) {
    if (line.rfind(prefix, 0) != 0) continue;
    std::size_t end = line.find_first_not_of("0123456789", prefix.size());
    if (end != std::string::npos && end > prefix.size() && line.compare(end, 2, ": ") == 0) {
      return end + 2;
    }
  }
  return 0;
}

// Checks each command line given to it as an argument, all in one shell:
// a subshell per command sets -n (read, do not execute) and hands the line
// to eval, which reads it as sh -n reads its input, with the line end that
// sh -n's input has. One line a command: its status, a blank, the first
// line of what the shell said. Before anything, the shell shows that it
// keeps -n inside eval (the probe would end the subshell otherwise); a
// shell that does not ends at once with status 3, before reading a command.
constexpr const char* kSyntaxDriver =
    "(eval 'set -n\nexit 3\n') || exit 3\n"
    "for command do\n"
    "  said=$( (eval \"set -n\n$command\n\") 2>&1 )\n"
    "  printf '%d %s\\n' \"$?\" \"${said%%\"\n\"*}\"\n"
    "done\n";

}  // namespace

std::optional<std::string> ShellSyntaxError(const std::string& command) {
  LimitedRun run = RunLimited({"/bin/sh", "-n"}, command + "\n");
  if (!run.started || run.status == 127) return "/bin/sh could not be started";
  if (run.timedOut) return "/bin/sh -n ran out of time";
  if (run.status == 0) return std::nullopt;
  // "/bin/sh: 2: Syntax error: ..." -> "Syntax error: ..."
  std::string first = run.output.substr(0, run.output.find('\n'));
  first.erase(0, ShellPrefixLength(first));
  return first.empty() ? "syntax error" : first;
}

std::vector<std::optional<std::string>> ShellSyntaxErrors(
    const std::vector<std::string>& commands) {
  std::vector<std::optional<std::string>> errors(commands.size());
  std::vector<bool> answered(commands.size(), false);
  std::vector<std::string> argv = {"/bin/sh", "-c", kSyntaxDriver, "/bin/sh"};
  std::vector<std::size_t> asked;  // the commands handed to the driver
  for (std::size_t i = 0; i < commands.size(); ++i) {
    // A line of the plain grammar that the check reads itself needs no
    // shell: sh -n would accept it too.
    if (PlainlyWellFormed(commands[i])) {
      answered[i] = true;
      continue;
    }
    // An argument ends at a NUL byte; sh -n reads such a line whole.
    if (commands[i].find('\0') != std::string::npos) continue;
    argv.push_back(commands[i]);
    asked.push_back(i);
  }
  LimitedRun run;
  if (!asked.empty()) run = RunLimited(argv, "");
  std::size_t at = 0;
  for (std::size_t i : asked) {
    if (at >= run.output.size()) break;
    std::size_t end = run.output.find('\n', at);
    if (end == std::string::npos) break;
    std::string line = run.output.substr(at, end - at);
    at = end + 1;
    std::size_t blank = line.find(' ');
    if (blank == std::string::npos) break;
    if (line.compare(0, blank, "0") == 0) {
      answered[i] = true;
      continue;
    }
    // What eval said, "/bin/sh: 2: eval: Syntax error: ...", is what sh -n
    // says, "/bin/sh: 1: Syntax error: ...", with "eval: " inside. Any
    // other answer is left to sh -n itself, so that the words stay its.
    std::string said = line.substr(blank + 1);
    std::size_t prefix = ShellPrefixLength(said);
    if (line.compare(0, blank, "2") != 0 || prefix == 0 || said.compare(prefix, 6, "eval: ") != 0 ||
        said.size() == prefix + 6) {
      continue;
    }
    errors[i] = said.substr(prefix + 6);
    answered[i] = true;
  }
  // What the driver left unanswered (a shell that does not keep -n, a run
  // cut short, an answer in other words), each with sh -n of its own.
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (!answered[i]) errors[i] = ShellSyntaxError(commands[i]);
  }
  return errors;
}

ShellCheckRun RunShellCheck(const std::string& script) {
  ShellCheckRun result;
  std::optional<std::string> tool = FindTool("shellcheck");
  if (!tool) return result;
  RunLimits limits;
  LimitedRun run = RunLimited({*tool, "--norc", "--shell=sh", "--format=gcc", "-"}, script, limits);
  // 0: no notes, 1: notes; anything else: shellcheck could not do its work.
  if (!run.started || run.status == 127) {
    result.problem = "it could not be started";
  } else if (run.timedOut) {
    result.problem = "it ran out of time after " + std::to_string(limits.seconds) + " s";
  } else if (run.signal != 0) {
    result.problem = "it was ended by signal " + std::to_string(run.signal);
  } else if (run.status != 0 && run.status != 1) {
    result.problem = "it ended with status " + std::to_string(run.status);
  }
  if (!result.problem.empty()) return result;
  std::istringstream lines(run.output);
  std::string line;
  while (std::getline(lines, line)) {
    // -:LINE:COLUMN: LEVEL: MESSAGE
    if (line.rfind("-:", 0) != 0) continue;
    std::size_t lineEnd = line.find(':', 2);
    std::size_t columnEnd = lineEnd == std::string::npos ? lineEnd : line.find(':', lineEnd + 1);
    if (columnEnd == std::string::npos) continue;
    std::string rest = line.substr(columnEnd + 1);
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    result.notes.push_back({std::strtoul(line.c_str() + 2, nullptr, 10), rest});
  }
  return result;
}
