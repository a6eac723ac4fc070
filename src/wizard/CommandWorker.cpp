#include "wizard/CommandWorker.h"

#include <glib.h>

#include <chrono>
#include <utility>

#include "engine/Interruption.h"
#include "text/Fork.h"

CommandWorker::CommandWorker(InstallerState& state) : state_(state), main_thread_(std::this_thread::get_id()) {
  notify_.connect(sigc::mem_fun(*this, &CommandWorker::OnNotify));
  SetForkPause({[this] { HoldMainLoop(); }, [this] { ReleaseMainLoop(); }});
}

CommandWorker::~CommandWorker() {
  {
    // The main loop now waits for the job to end: it cannot be held too.
    std::lock_guard<std::mutex> lock(pause_->mutex);
    pause_->mainLoopWaitsForJob = true;
  }
  if (thread_.joinable()) thread_.join();
  SetForkPause({});
}

// On the job's thread, before a fork: the main loop is asked to wait in a
// call of its own, where it holds no lock of the allocator or the toolkit.
// A main loop that does not answer within a few seconds is not waited for.
// Once the display is gone the main thread runs no loop any more (it waits
// in the display's error handler for the job to end the process), so no
// fork asks it, and a fork that asked before stops waiting.
void CommandWorker::HoldMainLoop() {
  if (std::this_thread::get_id() == main_thread_ || DisplayGone()) return;
  std::shared_ptr<Pause> pause = pause_;
  std::unique_lock<std::mutex> lock(pause->mutex);
  if (pause->mainLoopWaitsForJob) return;
  pause->stage = Pause::Stage::Asked;
  // An idle source of the main context, which the main loop alone runs
  // (asked from this thread, invoke() could run it here).
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        WaitWhileHeld(*static_cast<std::shared_ptr<Pause>*>(data));
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<Pause>(pause), [](gpointer data) { delete static_cast<std::shared_ptr<Pause>*>(data); });
  // Not answered in time: the request lapses, and the main loop's call,
  // when it comes, finds nothing asked.
  // The display's error handler cannot wake this thread: the wait looks
  // at the display between short naps.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (pause->stage != Pause::Stage::Held) {
    if (DisplayGone() || std::chrono::steady_clock::now() >= deadline) {
      pause->stage = Pause::Stage::None;
      return;
    }
    pause->changed.wait_for(lock, std::chrono::milliseconds(50));
  }
}

void CommandWorker::ReleaseMainLoop() {
  if (std::this_thread::get_id() == main_thread_) return;
  std::lock_guard<std::mutex> lock(pause_->mutex);
  pause_->stage = Pause::Stage::None;
  pause_->changed.notify_all();
}

// On the main loop: waits while the job's thread forks. A call that comes
// after the fork it was asked for has gone ahead returns at once.
void CommandWorker::WaitWhileHeld(const std::shared_ptr<Pause>& pause) {
  std::unique_lock<std::mutex> lock(pause->mutex);
  if (pause->stage != Pause::Stage::Asked) return;
  pause->stage = Pause::Stage::Held;
  pause->changed.notify_all();
  pause->changed.wait(lock, [&] { return pause->stage != Pause::Stage::Held; });
}

bool CommandWorker::Start(std::function<void()> job, std::function<void(const std::string&)> commandStarted,
                          std::function<void()> finished) {
  if (running_) return false;
  running_ = true;
  command_started_ = std::move(commandStarted);
  finished_ = std::move(finished);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    command_.clear();
    command_pending_ = false;
    done_ = false;
  }
  // The main loop leaves the state alone while the job runs; the job's
  // commands report themselves through this hook.
  state_.commandStarted = [this](const std::string& commandLine) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      command_ = commandLine;
      command_pending_ = true;
    }
    notify_.emit();
  };
  thread_ = std::thread([this, job = std::move(job)] {
    job();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    notify_.emit();
  });
  return true;
}

void CommandWorker::OnNotify() {
  if (!running_) return;
  std::string command;
  bool commandPending = false;
  bool done = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::swap(command, command_);
    commandPending = std::exchange(command_pending_, false);
    done = done_;
  }
  if (commandPending && command_started_) command_started_(command);
  if (!done) return;
  thread_.join();
  state_.commandStarted = nullptr;
  running_ = false;
  std::function<void()> finished = std::move(finished_);
  command_started_ = nullptr;
  if (finished) finished();
}
