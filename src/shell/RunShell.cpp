#include "shell/RunShell.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "text/Process.h"

extern char** environ;

namespace {
char** shell_environment = nullptr;
}

void SetShellEnvironment(char** environment) { shell_environment = environment; }

WaitStatus RunShell(const std::string& commandLine) { return WaitShell(StartShell(commandLine)); }

StartedShell StartShell(const std::string& commandLine) {
  std::string shell = "/bin/sh";
  std::string option = "-c";
  std::string command = commandLine;
  char* argv[] = {shell.data(), option.data(), command.data(), nullptr};
  pid_t child = 0;
  char** environment = shell_environment != nullptr ? shell_environment : environ;
  if (posix_spawn(&child, "/bin/sh", nullptr, nullptr, argv, environment) != 0) return {};
  return {child};
}

WaitStatus WaitShell(StartedShell started) {
  if (started.child <= 0) return -1;
  int status = 0;
  pid_t waited = 0;
  do {
    waited = ::waitpid(started.child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited <= 0) return -1;
  return status;
}

std::optional<std::vector<bool>> SearchCaptureFile(
    const std::string& path, std::initializer_list<std::string_view> markers) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<bool> found;
  std::size_t longest = 0;
  for (std::string_view marker : markers) {
    found.push_back(marker.empty());
    longest = std::max(longest, marker.size());
  }
  // `window` holds the tail of the joined text that a marker could still
  // begin in, followed by the newly read bytes without their line ends.
  std::string window;
  char chunk[65536];
  for (;;) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      WriteOut("Error: cannot read " + path + "\n");
      EndProcess(kExitIoError);
    }
    if (got == 0) break;
    for (ssize_t i = 0; i < got; ++i) {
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
  ::close(fd);
  return found;
}

WaitStatus ShellContext::Run(const std::string& commandLine) const {
  if (commandStarted) commandStarted(commandLine);
  return RunShell(commandLine);
}

std::vector<bool> ReadCapture(const ShellContext& context,
                              std::initializer_list<std::string_view> markers) {
  std::optional<std::vector<bool>> found = SearchCaptureFile(context.captureReadPath, markers);
  if (!found) {
    WriteOut(context.captureUnreadableText.str() + "\n");
    EndProcess(kExitCannotWork);
  }
  return *found;
}

bool OutputContains(const ShellContext& context, std::string_view marker) {
  return ReadCapture(context, {marker}).front();
}
