#include "app/ToolkitEnvironment.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "app/PrivateRun.h"
#include "shell/CommandEnvironment.h"
#include "text/ShownPath.h"

extern char** environ;

std::vector<std::string> ToolkitEnvironment(char** received, const std::optional<std::string>& home) {
  std::vector<std::string> kept = CleanCommandEnvironment(received, home);
  // The display, and the accessibility bus through which a screen reader
  // reads the wizard (a bus that every user may join, unlike the session
  // bus; without the variable, the display names it).
  std::vector<const char*> names{"DISPLAY=", "XAUTHORITY=", "NO_AT_BRIDGE=", "AT_SPI_BUS_ADDRESS="};
#if defined(__SANITIZE_ADDRESS__)
  // A build with the sanitizers (for the tests only) keeps their settings,
  // the toolkit's leak suppressions among them.
  for (const char* name : {"ASAN_OPTIONS=", "LSAN_OPTIONS=", "UBSAN_OPTIONS="}) names.push_back(name);
#endif
  for (const char* name : names) {
    for (char** entry = received; entry != nullptr && *entry != nullptr; ++entry) {
      if (std::strncmp(*entry, name, std::strlen(name)) == 0) {
        kept.emplace_back(*entry);
        break;
      }
    }
  }
  return kept;
}

char** RestrictToolkitEnvironment(char** environment) {
  if (::geteuid() != 0) return environment;
  // Kept for the life of the process: putenv() keeps the pointers.
  static std::vector<std::string> entries;
  entries = ToolkitEnvironment(environment, EffectiveUsersHome());
  ::clearenv();
  // Only the copy's own programs read it (app/PrivateRun.h).
  if (!ShownDirectory().empty()) entries.push_back(std::string(kShownDirectoryVariable) + "=" + ShownDirectory());
  for (std::string& entry : entries) ::putenv(entry.data());
  return environ;
}
