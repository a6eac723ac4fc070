/*
 * Turns stop signals, a lost display and failed terminal writes into state that the runners poll
 * between commands. The guard's constructor installs a handler that only stores a number, and its
 * destructor puts the earlier handlers back. The stored signal and the display flag outlive the
 * guard: nothing here clears them, so a stop once asked for stays asked for.
 */
#include "engine/Interruption.h"

#include <atomic>
#include <csignal>

#include "lang/MessageIndex.h"

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

volatile sig_atomic_t stop_signal = 0;
std::atomic<bool> display_gone{false};
std::atomic<bool> guarded{false};
// Slot i belongs to kStopSignals[i]; the constructor fills the slots and the destructor reads them
// in the same order.
struct sigaction previous_actions[sizeof kStopSignals / sizeof kStopSignals[0]];

// The first signal wins: SIGHUP followed by SIGTERM stays SIGHUP, so the exit status is still
// kExitIoError.
void RememberSignal(int signal_number) {
  if (stop_signal == 0) stop_signal = signal_number;
}

}  // namespace

InterruptionGuard::InterruptionGuard() {
  HoldWriteFailures(true);
  std::size_t index = 0;
  for (int signal_number : kStopSignals) {
    struct sigaction action {};
    action.sa_handler = RememberSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, nullptr, &previous_actions[index]);
    // A signal the installer was started with ignored stays ignored.
    if (previous_actions[index].sa_handler != SIG_IGN) ::sigaction(signal_number, &action, nullptr);
    ++index;
  }
  guarded.store(true);
}

InterruptionGuard::~InterruptionGuard() {
  std::size_t index = 0;
  for (int signal_number : kStopSignals)
    ::sigaction(signal_number, &previous_actions[index++], nullptr);
  guarded.store(false);
  HoldWriteFailures(false);
}

bool InstallationGuarded() { return guarded.load(); }

int StopSignal() { return stop_signal; }

void NoteDisplayGone() { display_gone.store(true); }

bool DisplayGone() { return display_gone.load(); }

bool StopRequested() { return stop_signal != 0 || display_gone.load() || WriteFailed(); }

int StoppedExitStatus() {
  if (display_gone.load() || WriteFailed() || stop_signal == SIGHUP) return kExitIoError;
  return kExitCommandFailed;
}

// Display and write failures outrank a signal, as in StoppedExitStatus.
std::size_t StopReason() {
  if (display_gone.load()) return ConsoleText::StopDisplayGone;
  if (WriteFailed()) return ConsoleText::StopWriteFailed;
  switch (stop_signal) {
    case SIGTERM:
      return ConsoleText::StopSigterm;
    case SIGHUP:
      return ConsoleText::StopSighup;
    case SIGINT:
      return ConsoleText::StopSigint;
    case SIGQUIT:
      return ConsoleText::StopSigquit;
    default:
      return ConsoleText::StopOtherSignal;
  }
}
