// The floor under the installer's cost per command: starts "/bin/sh -c
// COMMAND" COUNT times (default 32), one after another, with posix_spawn,
// waiting for each, as the installer does with the commands of a list.
//
//   spawn_floor [COUNT [COMMAND]]
//
// COMMAND defaults to "true 2> ./stdout": the line the installer's shell runs
// for a list entry "true", whose error output goes to the capture file.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 32;
  char shell[] = "/bin/sh", option[] = "-c", fallback[] = "true 2> ./stdout";
  char* command = argc > 2 ? argv[2] : fallback;
  char* args[] = {shell, option, command, nullptr};
  for (int i = 0; i < count; ++i) {
    pid_t child = 0;
    if (posix_spawn(&child, shell, nullptr, nullptr, args, environ) != 0) return 1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
      if (errno != EINTR) return 1;
    }
    if (status != 0) return 1;
  }
  return 0;
}
