#include "wizard/CommandWorker.h"

#include <gtest/gtest.h>
#include <gtkmm/main.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "engine/Interruption.h"
#include "text/Fork.h"
#include "wizard/WizardTesting.h"

namespace {

// The child of a fork made on the job's thread must not find a lock that the
// main loop held at that moment: the main loop here takes a lock over and
// over, as the allocator's is taken; each child tries it and says whether it
// was free.
TEST(CommandWorkerTest, TheMainLoopHoldsNoLockWhileTheJobForks) {
  InstallerState state;
  CommandWorker worker(state);
  std::mutex busy;
  sigc::connection ticker = Glib::signal_idle().connect([&] {
    std::lock_guard<std::mutex> lock(busy);
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(500);
    while (std::chrono::steady_clock::now() < until) {
    }
    return true;
  });
  constexpr int kForks = 100;
  int childrenThatFoundItFree = 0;
  bool finished = false;
  ASSERT_TRUE(worker.Start(
      [&] {
        for (int fork = 0; fork < kForks; ++fork) {
          pid_t child = ForkProcess();
          if (child == 0) ::_exit(busy.try_lock() ? 0 : 1);
          int status = -1;
          ::waitpid(child, &status, 0);
          if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++childrenThatFoundItFree;
        }
      },
      nullptr, [&] { finished = true; }));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The ticker is always ready: the loop runs one step at a time.
  while (!finished && std::chrono::steady_clock::now() < deadline) Gtk::Main::iteration(false);
  ticker.disconnect();
  ASSERT_TRUE(finished) << "the job did not end within 60 seconds";
  EXPECT_EQ(childrenThatFoundItFree, kForks);
}

// Forks made on the main loop's own thread do not wait for it.
TEST(CommandWorkerTest, AForkOnTheMainLoopGoesAheadAtOnce) {
  InstallerState state;
  CommandWorker worker(state);
  auto started = std::chrono::steady_clock::now();
  pid_t child = ForkProcess();
  if (child == 0) ::_exit(0);
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

// Once the display is gone the main thread sits in the display's error
// handler and runs no loop (here: it only sleeps); the job's forks must not
// wait for it to answer, each one for seconds.
TEST(CommandWorkerTest, ForksGoAheadAtOnceAfterTheDisplayIsGone) {
  InstallerState state;
  CommandWorker worker(state);
  NoteDisplayGone();
  constexpr int kForks = 3;
  std::atomic<bool> jobDone{false};
  std::chrono::steady_clock::duration forking{};
  ASSERT_TRUE(worker.Start(
      [&] {
        auto started = std::chrono::steady_clock::now();
        for (int fork = 0; fork < kForks; ++fork) {
          pid_t child = ForkProcess();
          if (child == 0) ::_exit(0);
          int status = -1;
          ::waitpid(child, &status, 0);
        }
        forking = std::chrono::steady_clock::now() - started;
        jobDone = true;
      },
      nullptr, nullptr));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!jobDone && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(jobDone) << "the job did not end within 60 seconds";
  EXPECT_LT(forking, std::chrono::seconds(2));
  // The worker's end is handed over on the main loop.
  while (worker.Running() && std::chrono::steady_clock::now() < deadline) Gtk::Main::iteration(false);
}

}  // namespace
