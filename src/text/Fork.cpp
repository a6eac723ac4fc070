/*
 * Forks between two optional callbacks kept process-wide.
 */
#include "text/Fork.h"

#include <unistd.h>

#include <utility>

namespace {
ForkPause pause_around_fork;
}  // namespace

void SetForkPause(ForkPause pause) { pause_around_fork = std::move(pause); }

pid_t ForkProcess() {
  if (pause_around_fork.hold) pause_around_fork.hold();
  pid_t child = ::fork();
  // A failed fork (-1) releases too; only the child (0) skips it.
  if (child != 0 && pause_around_fork.release) pause_around_fork.release();
  return child;
}
