#include "shell/CommandEnvironment.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

namespace {

// Names passed on whole.
constexpr std::string_view kKeptNames[] = {"LANG", "LANGUAGE", "TERM", "HOME",
                                           "USER", "LOGNAME",  "TZ"};

std::string_view NameOf(std::string_view entry) {
  std::size_t equals = entry.find('=');
  return equals == std::string_view::npos ? std::string_view() : entry.substr(0, equals);
}

}  // namespace

bool IsKeptForCommands(std::string_view entry) {
  std::string_view name = NameOf(entry);
  if (name.empty()) return false;
  std::string_view value = entry.substr(name.size() + 1);
  if (value.substr(0, 2) == "()") return false;
  if (name.size() > 3 && name.substr(0, 3) == "LC_") return true;
  return std::find(std::begin(kKeptNames), std::end(kKeptNames), name) != std::end(kKeptNames);
}

std::vector<std::string> CleanCommandEnvironment(char** received,
                                                 const std::optional<std::string>& home) {
  std::vector<std::string> clean;
  std::vector<std::string_view> names;
  for (char** entry = received; entry != nullptr && *entry != nullptr; ++entry) {
    if (!IsKeptForCommands(*entry)) continue;
    std::string_view name = NameOf(*entry);
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    names.push_back(name);
    if (name == "HOME" && home) {
      clean.push_back("HOME=" + *home);
    } else {
      clean.emplace_back(*entry);
    }
  }
  if (home && std::find(names.begin(), names.end(), "HOME") == names.end()) {
    clean.push_back("HOME=" + *home);
  }
  clean.push_back("PATH=" + std::string(kCommandPath));
  return clean;
}

std::optional<std::string> EffectiveUsersHome() {
  struct passwd* user = ::getpwuid(::geteuid());
  if (user == nullptr || user->pw_dir == nullptr || user->pw_dir[0] != '/') return std::nullopt;
  return std::string(user->pw_dir);
}
