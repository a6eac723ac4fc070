// Runs one shell command in a private view, as the transaction does, for the
// end-to-end tests. Usage:
//   dravik-view-run [--network] [--term] COMMAND
// Prints the caller's network namespace ("outside=net:[...]"), how the
// forked process that entered the view ended ("status=N" or "signal=N"),
// then the view's change list. --network gives the view a network of its
// own; --term sends SIGTERM to the forked process once the command has
// written a line.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "view/ChangeList.h"
#include "view/PrivateView.h"

int main(int argc, char** argv) {
  ViewOptions options;
  bool term = false;
  int at = 1;
  for (; at < argc && argv[at][0] == '-'; ++at) {
    std::string option = argv[at];
    if (option == "--network") options.ownNetwork = true;
    if (option == "--term") term = true;
  }
  if (at + 1 != argc) {
    std::fprintf(stderr, "usage: dravik-view-run [--network] [--term] COMMAND\n");
    return 64;
  }
  char outside[64] = {};
  if (::readlink("/proc/self/ns/net", outside, sizeof outside - 1) < 0) return 65;
  std::printf("outside=%s\n", outside);
  std::fflush(stdout);

  PrivateView view;
  std::string refused = view.Open(options);
  if (!refused.empty()) {
    std::printf("refused=%s\n", refused.c_str());
    return 2;
  }
  int lines[2];
  if (::pipe(lines) != 0) return 65;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(lines[0]);
    refused = view.Enter("/");
    if (!refused.empty()) {
      std::printf("enter=%s\n", refused.c_str());
      std::fflush(stdout);
      ::_exit(125);
    }
    ::dup2(lines[1], 1);
    ::close(lines[1]);
    ::execl("/bin/sh", "sh", "-c", argv[at], static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(lines[1]);
  // The command's output, passed on; the first line is the cue for --term.
  char buffer[512];
  bool cued = false;
  for (ssize_t got; (got = ::read(lines[0], buffer, sizeof buffer)) > 0;) {
    std::fwrite(buffer, 1, static_cast<std::size_t>(got), stdout);
    std::fflush(stdout);
    if (term && !cued) ::kill(child, SIGTERM);
    cued = true;
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) {
    std::printf("signal=%d\n", WTERMSIG(status));
  } else {
    std::printf("status=%d\n", WEXITSTATUS(status));
  }
  view.Close();
  std::vector<std::string> errors;
  for (const Change& change : CollectChanges(view.Layers(), false, errors)) {
    std::printf("%s\n", FormatChange(change).c_str());
  }
  for (const std::string& error : errors) std::printf("error=%s\n", error.c_str());
  return 0;
}
