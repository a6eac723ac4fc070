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
  struct rlimit memory {limits.memoryBytes, limits.memoryBytes};
  struct rlimit current {};
  if (::getrlimit(RLIMIT_AS, &current) == 0 && current.rlim_max != RLIM_INFINITY &&
      current.rlim_max < memory.rlim_max) {
    memory.rlim_cur = memory.rlim_max = current.rlim_max;
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only calls that are safe between fork and exec.
    ::setpgid(0, 0);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    if (::chdir("/") != 0 || ::setrlimit(RLIMIT_AS, &memory) != 0) ::_exit(127);
    ::execve(args[0], args.data(), environment);
    ::_exit(127);
  }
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
  struct sigaction ignore {}, previous {};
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

std::optional<std::string> ShellSyntaxError(const std::string& command) {
  LimitedRun run = RunLimited({"/bin/sh", "-n"}, command + "\n");
  if (!run.started || run.status == 127) return "/bin/sh could not be started";
  if (run.timedOut) return "/bin/sh -n ran out of time";
  if (run.status == 0) return std::nullopt;
  std::string first = run.output.substr(0, run.output.find('\n'));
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
