#include "shell/CommandEnvironment.h"

#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>

namespace {

// Names passed on whole.
constexpr std::string_view kKeptNames[] = {"TERM", "HOME", "USER", "LOGNAME", "TZ"};

std::string_view NameOf(std::string_view entry) {
  std::size_t equals = entry.find('=');
  return equals == std::string_view::npos ? std::string_view() : entry.substr(0, equals);
}

bool IsLocaleName(std::string_view name) {
  return name == "LANG" || name == "LANGUAGE" || (name.size() > 3 && name.substr(0, 3) == "LC_");
}

// The directory of the system's time zone files.
constexpr std::string_view kZoneDirectory = "/usr/share/zoneinfo/";

// A zone name ("Europe/Budapest", "UTC", "CET-1CEST"), or a path in the
// system's zone directory: never a file elsewhere (a user's FIFO would keep
// a command waiting, a crafted file would be parsed by root).
bool IsSafeTimeZone(std::string_view value) {
  // A leading ':' makes the rest a file name for the C library.
  if (!value.empty() && value.front() == ':') value.remove_prefix(1);
  if (!value.empty() && value.front() == '/' && value.substr(0, kZoneDirectory.size()) != kZoneDirectory) {
    return false;
  }
  if (value.size() >= PATH_MAX) return false;
  char previous = '/';
  for (std::size_t at = 0; at < value.size(); ++at) {
    unsigned char c = static_cast<unsigned char>(value[at]);
    // Printable ASCII without the space.
    if (c <= ' ' || c >= 0x7f) return false;
    // A ".." path component, wherever it lies.
    if (previous == '/' && value.substr(at, 2) == ".." && (at + 2 == value.size() || value[at + 2] == '/')) {
      return false;
    }
    previous = value[at];
  }
  return true;
}

// Whether the value of a kept entry may be passed on. A locale name or a
// terminal type that is a path would make root's commands read the caller's
// files as their message catalogues, locales or terminal descriptions (a
// catalogue's format strings can crash or steer a program), and a '%' has
// no place in either.
bool IsSafeValue(std::string_view name, std::string_view value) {
  if (IsLocaleName(name) || name == "TERM") return value.find_first_of("/%") == std::string_view::npos;
  if (name == "TZ") return IsSafeTimeZone(value);
  return true;
}

}  // namespace

bool IsKeptForCommands(std::string_view entry) {
  std::string_view name = NameOf(entry);
  if (name.empty()) return false;
  std::string_view value = entry.substr(name.size() + 1);
  if (value.substr(0, 2) == "()") return false;
  bool kept = IsLocaleName(name) ||
              std::find(std::begin(kKeptNames), std::end(kKeptNames), name) != std::end(kKeptNames);
  return kept && IsSafeValue(name, value);
}

void CleanRootsOwnEnvironment(char** environment) {
  // The C library's own list of what a set-user-ID program ignores
  // (UNSECURE_ENVVARS), LD_* aside: the loader has read those already.
  constexpr std::string_view kLibraryPaths[] = {
      "GCONV_PATH", "GETCONF_DIR", "GLIBC_TUNABLES", "HOSTALIASES", "LOCALDOMAIN", "LOCPATH",
      "MALLOC_TRACE", "NIS_PATH", "NLSPATH", "RESOLV_HOST_CONF", "RES_OPTIONS", "TMPDIR", "TZDIR"};
  std::vector<std::string> dropped;
  for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view name = NameOf(*entry);
    if (name.empty()) continue;
    bool library = std::find(std::begin(kLibraryPaths), std::end(kLibraryPaths), name) != std::end(kLibraryPaths);
    bool refused = (IsLocaleName(name) || name == "TERM" || name == "TZ") && !IsKeptForCommands(*entry);
    if (library || refused) dropped.emplace_back(name);
  }
  for (const std::string& name : dropped) ::unsetenv(name.c_str());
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
