#include "wizard/CommandWorker.h"

#include <utility>

CommandWorker::CommandWorker(InstallerState& state) : state_(state) {
  notify_.connect(sigc::mem_fun(*this, &CommandWorker::OnNotify));
}

CommandWorker::~CommandWorker() {
  if (thread_.joinable()) thread_.join();
}

bool CommandWorker::Start(std::function<void()> job,
                          std::function<void(const std::string&)> commandStarted,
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
