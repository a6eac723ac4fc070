/*
 * Writes text to standard output, converted first when a conversion is set, and ends the process
 * by way of two hooks. A failed write leads to EndProcess unless failures are held, when a flag
 * records it instead. The settings are atomics, so threads can read and change them without a
 * lock.
 */
#include "text/Process.h"

#include <atomic>
#include <cerrno>
#include <unistd.h>

namespace {
std::atomic<void (*)()> end_hook{nullptr};
std::atomic<void (*)(int)> status_hook{nullptr};
std::atomic<std::string (*)(std::string_view)> output_conversion{nullptr};

// Set while a failed write must not end the process at once (an
// installation that has to restore first); `write_failed` then remembers it.
std::atomic<bool> hold_write_failures{false};
std::atomic<bool> write_failed{false};

void WriteAll(std::string_view text) {
  const char* data = text.data();
  std::size_t left = text.size();
  // Nothing clears write_failed: once holding stops, writes are tried again, while WriteFailed
  // stays true.
  if (hold_write_failures.load() && write_failed.load()) return;
  while (left > 0) {
    ssize_t written = ::write(STDOUT_FILENO, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0 && hold_write_failures.load()) {
      write_failed.store(true);
      return;
    }
    if (written <= 0) EndProcess(kExitIoError);
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}
}  // namespace

void WriteOut(std::string_view text) {
  if (auto convert = output_conversion.load()) {
    WriteAll(convert(text));
  } else {
    WriteAll(text);
  }
}

int WriteStop(const RunStop& stop) {
  WriteOut(stop.line + "\n");
  return stop.status;
}

void SetOutputConversion(std::string (*convert)(std::string_view)) {
  output_conversion.store(convert);
}

void HoldWriteFailures(bool hold) { hold_write_failures.store(hold); }

bool WriteFailed() { return write_failed.load(); }

void SetEndProcessHook(void (*hook)()) { end_hook.store(hook); }

void SetExitStatusHook(void (*hook)(int)) { status_hook.store(hook); }

void EndProcess(int status) {
  // Each exchange empties its slot before the call, so a hook whose own write fails and comes back
  // here is not run a second time.
  if (void (*told)(int) = status_hook.exchange(nullptr)) told(status);
  if (void (*hook)() = end_hook.exchange(nullptr)) hook();
  ::_exit(status);
}
