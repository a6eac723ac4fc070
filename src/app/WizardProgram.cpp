#include "app/WizardProgram.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "text/Process.h"

int StartWizardProgram(const std::string& programDir, char** argv, char** environment) {
  std::string path = programDir + "/" + kWizardProgramName;
  ::execve(path.c_str(), argv, environment);
  WriteOut("Error: cannot start " + path + ": " + std::strerror(errno) + "\n");
  return kExitCannotWork;
}
