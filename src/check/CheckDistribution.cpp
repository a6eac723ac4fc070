#include "check/CheckDistribution.h"

#include <thread>

#include "check/CompanionCheck.h"
#include "check/LanguageCheck.h"
#include "check/ScriptCheck.h"
#include "check/TextFit.h"

Findings CheckDistribution(const std::string& dir) {
  // The script's check spends most of its time waiting for shellcheck: the
  // other files are checked meanwhile, on a thread of their own, and their
  // findings follow the script's as if they had been made after them.
  Findings others = Findings::Recorder();
  std::thread beside([&dir, &others] {
    TextMeasure measure;
    CheckLanguageFiles(dir, measure, others);
    CheckCompanionFiles(dir, others);
  });
  Findings findings;
  CheckInstallScript(dir, findings);
  beside.join();
  findings.Take(others);
  return findings;
}
