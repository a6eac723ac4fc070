#include "app/Usage.h"

#include <string_view>

std::string UsageText() {
  return "Usage: dravik-setup [OPTION]\n"
         "Installs dravik from the directory that dravik-setup lies in, by the\n"
         "commands of Install.conf there. Only the first argument is read.\n"
         "\n"
         "  (none)                 the wizard, in the language chosen by LANG\n"
         "  -e, --english          the wizard in English\n"
         "  -m, --magyar           the wizard in Hungarian\n"
         "  -c, --console          the console installation dialogue\n"
         "  -u, --uninstall        the console uninstaller\n"
         "  --trial [-c|-u|-e|-m]  show what a run would change, change nothing\n"
         "  --trial OPTION --diff  the same, with the changes to text files shown\n"
         "  -h, --help             show this help\n"
         "  --version              show the version\n"
         "\n"
         "When the wizard cannot open the display, the console dialogue starts\n"
         "instead if standard input and output are a terminal.\n"
         "\n"
         "LANG=hu_HU (exactly that value) selects Hungarian, any other value\n"
         "English.\n"
         "\n"
         "Exit status:\n"
         "  0  the run ended as the user chose and nothing failed\n"
         "  1  a command of the install or uninstall list failed\n"
         "  2  the installer could not do its work (a companion file missing or\n"
         "     refused, not run by root, the product running, a prerequisite\n"
         "     missing, no display for the wizard)\n"
         "  3  the terminal could not be written, or a file could not be read\n";
}

std::string VersionText() { return std::string("dravik-setup ") + DRAVIK_VERSION + "\n"; }

std::optional<std::string> InformationAsked(int argc, char** argv) {
  if (argc < 2 || argv[1] == nullptr) return std::nullopt;
  std::string_view first = argv[1];
  if (first == "-h" || first == "--help") return UsageText();
  if (first == "--version") return VersionText();
  return std::nullopt;
}
