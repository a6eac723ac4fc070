/*
 * Builds the fixed texts that answer the help and version options. Nothing here reads the
 * installer's state, so main can print them before it has opened a log or found the program
 * directory.
 */
#include "app/Usage.h"

#include "app/CommandLine.h"
#include "app/PrivateRun.h"

// The lines below UsageLine() number 21 and the prompt takes one, which leaves two of the 24 for
// UsageLine() itself. An option added here needs its line saved elsewhere, or the top scrolls
// away.
std::string UsageText() {
  // One 24-line screen, the shell's prompt included; the README has the rest.
  return UsageLine() + "\n" +
         "Installs dravik by the commands of Install.conf beside it; run it as root.\n"
         "  (none)              the wizard, in English (in Hungarian with LANG=hu_HU)\n"
         "  -c, --console       install on the console; a question takes one key\n"
         "  -u, --uninstall     uninstall on the console; it asks nothing\n"
         "  -e, --english       English, beside -c, -u or the wizard\n"
         "  -m, --magyar        Hungarian, beside -c, -u or the wizard\n"
         "  --trial             show what the run would change, change nothing;\n"
         "                      DRAVIK_TRIAL_SPACE=512m (2g, 25%) sizes its memory\n"
         "  --diff              with --trial: the changes to text files too\n"
         "  --transaction       run the lists in a private view, applied at once\n"
         "  --no-transaction    the default: the lists run on the system itself\n"
         "  --yes               asks nothing; then --set-user-id=yes --ip-scripts=yes\n"
         "  --recover           repair a run that a kill or a power cut cut short;\n"
         "                      when it cannot, fix what it names and run it again\n"
         "  --status            is dravik installed and intact? 0 yes, 1 changed, 3 no\n"
         "  -h, --help, --version  this help; the version\n"
         "A failed command's whole error output: " + KeptCaptureFile() + ".\n" +
         "Exit status: 0 done; 1 a list command failed; 2 could not work (not root,\n"
         "a file missing, an unknown option, ...); 3 terminal or file unusable;\n"
         "4 installed, but a setup action or clean-up failed; 128 + signal: ended\n"
         "at a question, nothing more changed. More in README.md.\n";
}

// main also puts this into the installation's record and into the event that tells of the run's
// start.
const char* ProgramVersion() { return DRAVIK_VERSION; }

// The std::string in front makes each + join text; version "1.0" gives "dravik-setup 1.0" and a
// line end.
std::string VersionText() { return std::string("dravik-setup ") + DRAVIK_VERSION + "\n"; }
