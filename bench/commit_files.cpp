// Times the commit of 1,000 small new files (transaction/Commit.h) against
// "cp -a" of the same files followed by one sync, alternately, in a scratch
// directory on the file system under test.
//
//   commit_files PAIRS DIR
//
// Prints the wall-clock times in microseconds, one pair a line:
// "<commit> <cp -a and sync>".
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "transaction/Commit.h"

extern char** environ;

namespace {

double Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

void Run(const char* const* argv) {
  pid_t child = 0;
  if (posix_spawnp(&child, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) std::exit(2);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "commit_files: %s failed\n", argv[0]);
    std::exit(2);
  }
}

void Fresh(const std::string& dir) {
  const char* remove[] = {"rm", "-rf", dir.c_str(), nullptr};
  Run(remove);
  mkdir(dir.c_str(), 0755);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: commit_files PAIRS DIR\n");
    return 2;
  }
  const int pairs = std::atoi(argv[1]);
  const std::string dir = argv[2];
  const std::string files = dir + "/files", target = dir + "/target", journal = dir + "/journal";
  mkdir(dir.c_str(), 0755);
  Fresh(files);
  for (int i = 0; i < 1000; ++i) {
    std::ofstream(files + "/file" + std::to_string(i)) << "small file number " << i << "\n";
  }
  sync();
  for (int pair = 0; pair < pairs + 2; ++pair) {
    Fresh(target);
    sync();
    double start = Now();
    CommitResult result = CommitChanges({{target, files, {}}}, "bench", journal);
    double commit = Now() - start;
    // 1,000 files, and the time of the directory they went into.
    if (!result.ok || result.changes < 1000) {
      std::fprintf(stderr, "commit_files: the commit failed: %s\n", result.error.c_str());
      return 2;
    }
    Fresh(target);
    sync();
    start = Now();
    const std::string source = files + "/.";
    const char* copy[] = {"cp", "-a", source.c_str(), target.c_str(), nullptr};
    Run(copy);
    sync();
    double copied = Now() - start;
    if (pair >= 2) std::printf("%.0f %.0f\n", commit, copied);  // two warm-up pairs
  }
  Fresh(target);
  return 0;
}
