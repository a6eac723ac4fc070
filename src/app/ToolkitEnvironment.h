// The environment the wizard's toolkit starts with when run as root. GTK,
// GDK, GIO and the loader take modules, settings and schemas from the
// environment and from the user's configuration (GTK_MODULES, GTK_PATH,
// GIO_MODULE_DIR, $XDG_CONFIG_HOME/gtk-3.0/settings.ini, LD_PRELOAD, ...),
// so a caller's environment could make the toolkit load their code as root.
#pragma once

#include <optional>
#include <string>
#include <vector>

// As the commands get it (shell/CommandEnvironment.h, HOME set to `home`),
// plus DISPLAY and XAUTHORITY, which the display needs, and NO_AT_BRIDGE,
// which only turns the accessibility bridge off.
std::vector<std::string> ToolkitEnvironment(char** received, const std::optional<std::string>& home);

// Run as root: replaces this process's environment with ToolkitEnvironment
// of it, and returns the new one (to hand over to dravik-wizard). Any other
// user's process keeps its environment, which is returned as it is.
char** RestrictToolkitEnvironment(char** environment);
