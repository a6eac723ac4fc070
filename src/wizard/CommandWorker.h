// Runs a job of shell commands on a thread of its own, so that the window
// stays drawn and answers while the commands run. Whatever the job produces
// is handed back on the main loop.
#pragma once

#include <glibmm/dispatcher.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/InstallerState.h"

class CommandWorker {
 public:
  // Create on the main loop's thread: that is where the callbacks run.
  explicit CommandWorker(InstallerState& state);
  ~CommandWorker();
  CommandWorker(const CommandWorker&) = delete;
  CommandWorker& operator=(const CommandWorker&) = delete;

  // Runs `job` on a new thread. `commandStarted` hears, on the main loop, the
  // command line that runs (the latest one, when several ran in between);
  // `finished` is called on the main loop once the job has returned. Only one
  // job runs at a time: false, and nothing started, while one is running.
  bool Start(std::function<void()> job, std::function<void(const std::string&)> commandStarted,
             std::function<void()> finished);

  bool Running() const { return running_; }

 private:
  void OnNotify();

  // The main loop held still while the job's thread forks (text/Fork.h).
  struct Pause {
    enum class Stage { None, Asked, Held };
    std::mutex mutex;
    std::condition_variable changed;
    Stage stage = Stage::None;
    bool mainLoopWaitsForJob = false;
  };
  void HoldMainLoop();
  void ReleaseMainLoop();
  static void WaitWhileHeld(const std::shared_ptr<Pause>& pause);

  InstallerState& state_;
  Glib::Dispatcher notify_;
  std::thread thread_;
  std::thread::id main_thread_;
  std::shared_ptr<Pause> pause_ = std::make_shared<Pause>();
  bool running_ = false;
  std::function<void(const std::string&)> command_started_;
  std::function<void()> finished_;

  // Shared with the job's thread.
  std::mutex mutex_;
  std::string command_;
  bool command_pending_ = false;
  bool done_ = false;
};
