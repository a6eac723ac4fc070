#include "app/CommandLine.h"

#include <getopt.h>

#include <cstring>
#include <string_view>

namespace {

// Values getopt_long returns for the options without a short form.
enum : int { kTrial = 256, kDiff, kVersion, kTransaction, kNoTransaction, kRecover, kYes, kSetUserId, kIpScripts, kReportFile, kReport, kStatus };

// Every option of the installer. A new option goes here, in UsageLine, in
// the README's command-line table and in the usage of --help (app/Usage.cpp).
const struct option kOptions[] = {
    {"console", no_argument, nullptr, 'c'},
    {"uninstall", no_argument, nullptr, 'u'},
    {"english", no_argument, nullptr, 'e'},
    {"magyar", no_argument, nullptr, 'm'},
    {"trial", no_argument, nullptr, kTrial},
    {"diff", no_argument, nullptr, kDiff},
    {"transaction", no_argument, nullptr, kTransaction},
    {"no-transaction", no_argument, nullptr, kNoTransaction},
    {"recover", no_argument, nullptr, kRecover},
    {"status", no_argument, nullptr, kStatus},
    {"yes", no_argument, nullptr, kYes},
    {"set-user-id", required_argument, nullptr, kSetUserId},
    {"ip-scripts", required_argument, nullptr, kIpScripts},
    {"report", required_argument, nullptr, kReport},
    {"report-file", required_argument, nullptr, kReportFile},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};
// "+": the first argument that is not an option ends the options (and is an
// error), so argv keeps its order for the wizard program and the trial.
// ":": an option's missing argument is told apart from an unknown option.
constexpr const char* kShortOptions = "+:cuemh";

// The last line of every refused command line.
constexpr const char* kHelpPointer = "dravik-setup --help lists every option.";

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The spelling written for a long option, up to a "=".
std::string_view WrittenName(const char* argument) {
  std::string_view written = argument;
  written.remove_prefix(2);
  return written.substr(0, written.find('='));
}

}  // namespace

std::string UsageLine() {
  return "Usage: dravik-setup [-c | -u] [-e | -m] [--trial [--diff] | --transaction]\n"
         "       dravik-setup --status | --recover | --help | --version";
}

std::vector<std::string> OptionSpellings() {
  std::vector<std::string> spellings;
  for (const struct option* o = kOptions; o->name != nullptr; ++o) {
    std::string spelling = o->val < 256 ? std::string("-") + static_cast<char>(o->val) + ", " : "";
    spellings.push_back(spelling + "--" + o->name);
  }
  return spellings;
}

CommandLineChoice ReadCommandLine(int argc, char** argv) {
  CommandLineChoice choice;
  auto fail = [&](const std::string& problem) {
    if (choice.error.empty()) {
      choice.error = "dravik-setup: " + problem + ".\n" + UsageLine() + "\n" + kHelpPointer;
    }
  };
  int frontEndOptions = 0, languageOptions = 0, answers = 0;
  // A setup action's answer: yes or no, nothing else.
  auto answer = [&](const char* name, bool& to) {
    std::string_view value = ::optarg != nullptr ? ::optarg : "";
    if (value == "yes" || value == "no") {
      to = value == "yes";
    } else {
      fail(std::string("--") + name + " takes yes or no, not " + Quoted(value));
    }
    ++answers;
  };
  ::opterr = 0;  // the errors are told here, in one line
  ::optind = 0;  // a fresh scan (the trial reads the command line twice)
  for (;;) {
    int at = ::optind == 0 ? 1 : ::optind;
    int longIndex = -1;
    int option = ::getopt_long(argc, argv, kShortOptions, kOptions, &longIndex);
    if (option == -1) break;
    // getopt_long takes any unambiguous beginning of a long option; here
    // only the whole name counts.
    if (longIndex >= 0 && at < argc && WrittenName(argv[at]) != kOptions[longIndex].name) {
      fail("unknown option " + Quoted(argv[at]));
      continue;
    }
    switch (option) {
      case 'c':
        choice.frontEnd = FrontEnd::Console;
        ++frontEndOptions;
        break;
      case 'u':
        choice.frontEnd = FrontEnd::Uninstall;
        ++frontEndOptions;
        break;
      case 'e':
        choice.loadEnglish = true;
        ++languageOptions;
        break;
      case 'm':
        choice.loadHungarian = true;
        ++languageOptions;
        break;
      case kTrial:
        choice.trial = true;
        break;
      case kDiff:
        choice.showDiffs = true;
        break;
      case kTransaction:
        choice.transaction = true;
        break;
      case kNoTransaction:
        choice.noTransaction = true;
        break;
      case kRecover:
        choice.recover = true;
        break;
      case kStatus:
        choice.status = true;
        break;
      case kYes:
        choice.yes = true;
        break;
      case kSetUserId:
        answer("set-user-id", choice.setUserId);
        break;
      case kIpScripts:
        answer("ip-scripts", choice.ipScripts);
        break;
      case kReportFile:
        choice.reportFile = ::optarg != nullptr ? ::optarg : "";
        // Absolute: the run works in the distribution's directory, and the
        // wizard program, started there, reads the same command line.
        if (choice.reportFile.empty() || choice.reportFile[0] != '/') {
          fail("--report-file needs an absolute file name, not " + Quoted(choice.reportFile));
        }
        break;
      case kReport:
        if (std::string_view(::optarg != nullptr ? ::optarg : "") == "json") {
          choice.reportJson = true;
        } else {
          fail("--report takes json, not " + Quoted(::optarg != nullptr ? ::optarg : ""));
        }
        break;
      case 'h':
        choice.help = true;
        break;
      case kVersion:
        choice.version = true;
        break;
      case ':':
        fail("option " + Quoted(at < argc ? argv[at] : "") + " needs a value");
        break;
      default:  // '?'
        if (at < argc && std::strncmp(argv[at], "--", 2) == 0) {
          fail("unknown option " + Quoted(argv[at]));
        } else {
          fail("unknown option " + Quoted(std::string("-") + static_cast<char>(::optopt)));
        }
        break;
    }
  }
  if (::optind < argc) fail("unexpected argument " + Quoted(argv[::optind]));
  if (frontEndOptions > 1) fail("only one of -c and -u can be given");
  if (languageOptions > 1) fail("only one of -e and -m can be given");
  if (choice.showDiffs && !choice.trial) fail("--diff goes with --trial");
  if (choice.transaction && choice.noTransaction) {
    fail("only one of --transaction and --no-transaction can be given");
  }
  if (choice.recover && (frontEndOptions > 0 || languageOptions > 0 || choice.trial || choice.transaction ||
                         choice.noTransaction || choice.yes || answers > 0)) {
    fail("--recover stands alone");
  }
  if (choice.status && (frontEndOptions > 0 || choice.trial || choice.transaction || choice.noTransaction ||
                        choice.yes || answers > 0 || choice.recover)) {
    fail("--status stands alone, or beside -e or -m and the reports");
  }
  if (answers > 0 && !choice.yes) fail("--set-user-id and --ip-scripts go with --yes");
  // The report takes the dialogue's place on standard output: nothing may
  // wait for an answer to a question nobody sees.
  if (choice.reportJson && !choice.yes && choice.frontEnd != FrontEnd::Uninstall && !choice.recover &&
      !choice.status) {
    fail("--report=json goes with --yes, -u, --recover or --status");
  }
  // Unattended, the wizard's pages are the console's questions.
  if (choice.yes && frontEndOptions == 0) choice.frontEnd = FrontEnd::Console;
  return choice;
}

void DropTrialArguments(int& argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i] != nullptr ? argv[i] : "";
    if (argument != "--trial" && argument != "--diff") argv[kept++] = argv[i];
  }
  argc = kept;
  argv[argc] = nullptr;
}
