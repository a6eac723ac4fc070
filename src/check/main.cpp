// dravik-check [--werror] [DIR]: checks a distribution directory before
// anyone runs the installer on it. Exit status 0 without errors, 1 with
// errors (or warnings under --werror), 2 when the check could not run.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "check/CheckDistribution.h"
#include "text/Process.h"

namespace {

constexpr const char* kUsage =
    "usage: dravik-check [--werror] [DIR]\n"
    "\n"
    "Checks the distribution in DIR (default: the current directory) the way\n"
    "dravik-setup reads it: the whole tree with the installer's rule, then\n"
    "Install.conf, english.lng, magyar.lng, COPYING, logo.xpm, ip-up.install\n"
    "and ip-down.install. Runs no command of the script (command lines are\n"
    "read with the shell's grammar, by the check itself or by /bin/sh -n,\n"
    "and, when installed, by shellcheck), needs no root and changes nothing.\n"
    "\n"
    "Prints one finding a line, FILE:LINE: error|warning: WHAT, then a summary\n"
    "of what was checked. Texts of the distribution are shown escaped.\n"
    "  --werror   count warnings as errors\n"
    "  --help     show this text\n"
    "\n"
    "Exit status: 0 no error, 1 errors found, 2 the check could not run.\n";

}  // namespace

int main(int argc, char** argv) {
  bool werror = false;
  std::string dir = ".";
  bool dirGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--werror") {
      werror = true;
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "--") {
      std::fprintf(stderr, "dravik-check: unknown option %s\n%s", Escaped(arg, true).c_str(), kUsage);
      return 2;
    } else if (arg != "--" && !dirGiven) {
      dir = arg;
      dirGiven = true;
    } else if (arg != "--") {
      std::fprintf(stderr, "dravik-check: one directory at most\n%s", kUsage);
      return 2;
    }
  }
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    std::fprintf(stderr, "dravik-check: %s is not a directory\n", Escaped(dir, true).c_str());
    return 2;
  }

  Findings findings = CheckDistribution(dir);
  // A file that could not be read through was not checked: no finding is
  // told, and the check ends as the installer does on a failed read.
  if (findings.ReadFailure()) {
    std::printf("Error: cannot read %s\n", findings.ReadFailure()->c_str());
    return kExitIoError;
  }
  bool colour = ::isatty(STDOUT_FILENO) && !std::getenv("NO_COLOR");
  // Files are named as the caller named the directory, so that editors
  // find them.
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  for (Finding finding : InReportOrder(findings.List())) {
    if (dir != ".") finding.file = (dir == "/" ? "" : dir) + "/" + finding.file;
    std::printf("%s\n", FormatFinding(finding, colour).c_str());
  }
  std::printf("%s\n", Summary(findings.FilesChecked(), findings.List()).c_str());
  bool failed = findings.Count(Severity::Error) > 0 ||
                (werror && findings.Count(Severity::Warning) > 0);
  return std::fflush(stdout) == 0 ? (failed ? 1 : 0) : 2;
}
