#include "check/CheckDistribution.h"

#include "check/CompanionCheck.h"
#include "check/LanguageCheck.h"
#include "check/ScriptCheck.h"
#include "check/TextFit.h"

Findings CheckDistribution(const std::string& dir) {
  Findings findings;
  CheckInstallScript(dir, findings);
  TextMeasure measure;
  CheckLanguageFiles(dir, measure, findings);
  CheckCompanionFiles(dir, findings);
  return findings;
}
