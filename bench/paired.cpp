// Times two commands run alternately, A B A B ..., so that changes in the
// machine's load fall on both alike.
//
//   paired PAIRS A [ARG...] -- B [ARG...]
//
// Each command runs with /dev/null as its standard input and output; a few
// warm-up pairs are not counted. Prints the wall-clock times of every run of
// A and of B, in microseconds, one pair a line: "<A> <B>".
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
  int separator = 0;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) separator = i;
  }
  if (argc < 5 || separator < 3 || separator == argc - 1) {
    std::fprintf(stderr, "usage: paired PAIRS A [ARG...] -- B [ARG...]\n");
    return 2;
  }
  int pairs = std::atoi(argv[1]);
  argv[separator] = nullptr;
  char** a = argv + 2;
  char** b = argv + separator + 1;
  for (int i = 0; i < 10; ++i) {
    Run(a);
    Run(b);
  }
  for (int i = 0; i < pairs; ++i) {
    // Which of the two goes first alternates too.
    double ta = 0, tb = 0;
    if (i % 2 == 0) {
      ta = Run(a);
      tb = Run(b);
    } else {
      tb = Run(b);
      ta = Run(a);
    }
    std::printf("%.1f %.1f\n", ta, tb);
  }
  return 0;
}
