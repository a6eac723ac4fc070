// Times two or more commands run in turn, A B A B ..., so that changes in the
// machine's load fall on all alike.
//
//   paired ROUNDS A [ARG...] -- B [ARG...] [-- C [ARG...]]...
//
// Each command runs with /dev/null as its standard input and output; a few
// warm-up rounds are not counted. Prints the wall-clock times of every run,
// in microseconds, one round a line: "<A> <B> ...".
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace {

double Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

// Runs argv to its end; the wall-clock time in microseconds.
double Run(char** argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  double start = Now();
  pid_t child = 0;
  if (posix_spawn(&child, argv[0], &actions, nullptr, argv, environ) != 0) {
    std::fprintf(stderr, "paired: cannot start %s\n", argv[0]);
    std::exit(2);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  double elapsed = Now() - start;
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "paired: %s failed (wait status %d)\n", argv[0], status);
    std::exit(2);
  }
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  // The commands, each after the one before and a "--".
  std::vector<char**> commands;
  if (argc >= 3) commands.push_back(argv + 2);
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") != 0) continue;
    argv[i] = nullptr;
    commands.push_back(argv + i + 1);
  }
  bool empty = false;
  for (char** command : commands) empty = empty || command[0] == nullptr;
  if (commands.size() < 2 || empty) {
    std::fprintf(stderr, "usage: paired ROUNDS A [ARG...] -- B [ARG...] [-- C [ARG...]]...\n");
    return 2;
  }
  int rounds = std::atoi(argv[1]);
  const std::size_t count = commands.size();
  for (int i = 0; i < 10; ++i) {
    for (char** command : commands) Run(command);
  }
  std::vector<double> times(count);
  for (int i = 0; i < rounds; ++i) {
    // Which goes first turns from round to round too.
    for (std::size_t k = 0; k < count; ++k) {
      std::size_t which = (static_cast<std::size_t>(i) + k) % count;
      times[which] = Run(commands[which]);
    }
    for (std::size_t k = 0; k < count; ++k) std::printf(k + 1 < count ? "%.1f " : "%.1f\n", times[k]);
  }
  return 0;
}
