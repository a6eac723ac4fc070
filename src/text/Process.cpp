#include "text/Process.h"

#include <atomic>
#include <cerrno>
#include <unistd.h>

namespace {
std::atomic<void (*)()> end_hook{nullptr};
}

void WriteOut(std::string_view text) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t written = ::write(STDOUT_FILENO, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) EndProcess(kExitIoError);
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

void SetEndProcessHook(void (*hook)()) { end_hook.store(hook); }

void EndProcess(int status) {
  if (void (*hook)() = end_hook.exchange(nullptr)) hook();
  ::_exit(status);
}
