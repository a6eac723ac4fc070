// The environment that every command of the installer receives: a short
// allow-list of what the installer was started with (language, terminal,
// who the user is, the time zone), the system's own PATH, and nothing else:
// whatever else a caller leaves in the environment (PYTHONUSERBASE,
// OPENSSL_CONF, LUA_INIT, JAVA_TOOL_OPTIONS, APT_CONFIG, ...) could make an
// interpreter or a tool that a command starts run other code.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The PATH every command gets, whatever the caller's was.
inline constexpr std::string_view kCommandPath =
    "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// Whether an environment entry ("NAME=value") is passed to commands: LANG,
// LANGUAGE, LC_*, TERM, HOME, USER, LOGNAME and TZ, unless its value is an
// old-style exported shell function ("() {"), as sudo keeps them: a LANG,
// LANGUAGE, LC_* or TERM whose value holds a '/' or a '%' is dropped (a
// path would make root's commands read the caller's message catalogues,
// locales or terminal descriptions), and so is a TZ other than a zone name
// or a path below /usr/share/zoneinfo/ (with or without a leading ':'),
// with a ".." component, a space or a character other than printable
// ASCII, or of PATH_MAX bytes or more. Nothing else, PATH included
// (CleanCommandEnvironment sets its own).
bool IsKeptForCommands(std::string_view entry);

// Removes from the process's own environment (`environment` is environ)
// the LANG, LANGUAGE, LC_*, TERM and TZ entries whose values
// IsKeptForCommands refuses, and the variables that make the C library
// load files of the caller's choosing while the process runs (GCONV_PATH:
// iconv's modules, LOCPATH: locales, NLSPATH, TZDIR, ...; glibc ignores them
// in set-user-ID programs only, never in one that sudo or su started): root's
// own process reads its locale and converts its texts too. Not for a
// process that runs threads (unsetenv).
void CleanRootsOwnEnvironment(char** environment);

// The kept entries of `received`, in their order (the first of each name),
// with HOME replaced by `home` when given, followed by PATH=kCommandPath.
std::vector<std::string> CleanCommandEnvironment(char** received,
                                                 const std::optional<std::string>& home = std::nullopt);

// The home directory of the effective user, from the user database.
std::optional<std::string> EffectiveUsersHome();
