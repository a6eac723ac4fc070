#include "shell/CommandEnvironment.h"

#include <algorithm>
#include <iterator>

namespace {

// Names dropped whole.
constexpr std::string_view kDroppedNames[] = {
    // the shells' start-up files and options
    "ENV", "BASH_ENV", "CDPATH", "IFS", "SHELLOPTS", "BASHOPTS", "GLOBIGNORE", "PS4",
    "POSIXLY_CORRECT",
    // what a probe sees: ps and others size their output by these
    "COLUMNS", "LINES",
    // the installer's own PATH replaces the caller's
    "PATH",
    // glibc's unsafe variables that are not LD_*
    "GCONV_PATH", "GETCONF_DIR", "HOSTALIASES", "LOCALDOMAIN", "LOCPATH", "MALLOC_TRACE",
    "NIS_PATH", "NLSPATH", "RESOLV_HOST_CONF", "RES_OPTIONS", "TMPDIR", "TZDIR", "GLIBC_TUNABLES",
    "MALLOC_CHECK_", "MALLOC_PERTURB_",
    // interpreters that the probes and the product's scripts start
    "PERL5LIB", "PERLLIB", "PERL5OPT", "PYTHONPATH", "PYTHONSTARTUP", "PYTHONHOME", "RUBYOPT",
    "RUBYLIB", "NODE_OPTIONS",
    // the installer's own note to dravik-wizard (app/WizardProgram.h)
    "DRAVIK_SETUP_SUMS_CHECKED"};

// Name prefixes dropped: the dynamic loader's variables, bash's exported
// functions.
constexpr std::string_view kDroppedPrefixes[] = {"LD_", "BASH_FUNC_"};

}  // namespace

bool IsDroppedFromCommands(std::string_view entry) {
  std::size_t equals = entry.find('=');
  if (equals == std::string_view::npos) return true;  // not a variable at all
  std::string_view name = entry.substr(0, equals);
  std::string_view value = entry.substr(equals + 1);
  if (name.empty()) return true;
  if (std::find(std::begin(kDroppedNames), std::end(kDroppedNames), name) !=
      std::end(kDroppedNames))
    return true;
  for (std::string_view prefix : kDroppedPrefixes) {
    if (name.substr(0, prefix.size()) == prefix) return true;
  }
  // An old-style exported shell function: NAME=() { ...; }
  if (value.substr(0, 2) == "()") return true;
  return false;
}

std::vector<std::string> CleanCommandEnvironment(char** received) {
  std::vector<std::string> clean;
  for (char** entry = received; entry != nullptr && *entry != nullptr; ++entry) {
    if (!IsDroppedFromCommands(*entry)) clean.emplace_back(*entry);
  }
  clean.push_back("PATH=" + std::string(kCommandPath));
  return clean;
}
