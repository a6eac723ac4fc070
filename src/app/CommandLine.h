// The installer's command line: which front end runs, in which language,
// whether as a trial; read with getopt_long, every option written in full.
#pragma once

#include <optional>
#include <string>
#include <vector>

enum class FrontEnd { Wizard, Console, Uninstall };

struct CommandLineChoice {
  FrontEnd frontEnd = FrontEnd::Wizard;
  bool loadHungarian = false;  // -m / --magyar
  bool loadEnglish = false;    // -e / --english
  bool trial = false;          // --trial: run in a trial view
  bool showDiffs = false;      // --diff (with --trial): diffs of changed text files
  bool transaction = false;    // --transaction: refuse to run lists without a view
  bool noTransaction = false;  // --no-transaction: run lists on the system itself
  bool recover = false;        // --recover: finish an interrupted commit, then end
  bool status = false;         // --status: whether dravik is installed and as it was installed
  // --yes: the console (or the uninstaller) asks nothing and needs no
  // terminal; the install question is answered yes, the setup actions'
  // by --set-user-id=yes|no and --ip-scripts=yes|no (no when not given).
  bool yes = false;
  bool setUserId = false;
  bool ipScripts = false;
  // --report-file=PATH (absolute): the run's events as JSON lines, beside
  // its output.
  std::string reportFile;
  // --report=json: the events as JSON lines on standard output, the
  // dialogue's text on standard error; only where nothing is asked (--yes,
  // -u, --recover, --status).
  bool reportJson = false;
  bool help = false;           // -h / --help
  bool version = false;        // --version
  // Not empty when the command line cannot be read: a line that says why,
  // the usage and a pointer to --help, each within 79 columns (but for the
  // argument quoted); the installer then ends with status 2 before anything
  // runs.
  std::string error;
};

// Reads every argument. At most one of -c and -u, and beside it at most one
// of -e and -m (the language of any front end), in any order; --diff only with
// --trial; not both --transaction and --no-transaction; --recover alone;
// --set-user-id and --ip-scripts only with --yes, each yes or no;
// --status alone or beside -e, -m and the reports;
// --report=json only with --yes, -u, --recover or --status; --yes
// without -c or -u is the console;
// no argument that is not an option; a long option only in full
// ("--consol" is not --console). -h, --help and --version may stand with
// others and win over them, but not over an unreadable command line.
CommandLineChoice ReadCommandLine(int argc, char** argv);

// The usage (two lines, no line end after the last) that an unreadable
// command line shows, and that --help begins with.
std::string UsageLine();

// Every option's spellings, such as "-c, --console" or "--trial" (for the
// documentation's test).
std::vector<std::string> OptionSpellings();

// Removes "--trial" and "--diff" from the arguments, so that the front end in
// the trial's view sees the command line of a real run.
void DropTrialArguments(int& argc, char** argv);
