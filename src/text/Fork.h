// Forking a process that may have threads besides the one that forks.
//
// The child of fork() has only the thread that forked. A lock that another
// thread held at that moment (the memory allocator's, above all) stays held
// in the child for ever, and a child that does more than exec waits on it.
// A front end that runs commands on a thread beside a busy main loop (the
// wizard) sets a pause: its main thread is held still, outside any such
// lock, while a fork made through ForkProcess happens.
#pragma once

#include <sys/types.h>

#include <functional>

struct ForkPause {
  // Called on the forking thread before fork(); returns once the other
  // thread is still (or has not answered in time: the fork goes ahead).
  std::function<void()> hold;
  // Called in the parent after fork(): the other thread goes on.
  std::function<void()> release;
};

// Set by the thread that also starts the forking threads, while none runs;
// an empty pause (the default) forks at once.
void SetForkPause(ForkPause pause);

// fork(), with the pause held around it.
pid_t ForkProcess();
