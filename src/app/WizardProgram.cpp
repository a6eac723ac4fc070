#include "app/WizardProgram.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "text/Process.h"
#include "text/ShownPath.h"

int StartWizardProgram(const std::string& programDir, char** argv, char** environment,
                       bool sumsChecked) {
  std::string path = programDir + "/" + kWizardProgramName;
  std::vector<char*> handedOver;
  for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strcmp(*entry, kSumsCheckedEntry) != 0) handedOver.push_back(*entry);
  }
  std::string checked = kSumsCheckedEntry;
  if (sumsChecked) handedOver.push_back(checked.data());
  handedOver.push_back(nullptr);
  ::execve(path.c_str(), argv, handedOver.data());
  WriteOut("Error: cannot start " + ShownPath(path) + ": " + std::strerror(errno) + "\n");
  return kExitCannotWork;
}

bool SumsCheckedBeforeHandOver(char** environment) {
  for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strcmp(*entry, kSumsCheckedEntry) == 0) return true;
  }
  return false;
}
