// Fuzzes the distribution check's reading of Install.conf against the
// installer's reader: for any script the installer refuses, the check
// reports an error on the line the installer names, and no refusal before
// it; for any script the installer accepts, the check reports no refusal.
// The command lines are not handed to the shell tools here.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "check/ScriptCheck.h"
#include "script/InstallScript.h"

namespace {

// One directory for the whole run, removed at its end; each input is its
// Install.conf.
char gDirectory[] = "/tmp/dravik-check-fuzz.XXXXXX";
char gScript[sizeof gDirectory + 16];

void RemoveDirectory() {
  ::unlink(gScript);
  ::rmdir(gDirectory);
}

const char* Directory() {
  static bool made = [] {
    if (!::mkdtemp(gDirectory)) Fail("cannot make a directory");
    std::snprintf(gScript, sizeof gScript, "%s/Install.conf", gDirectory);
    std::atexit(RemoveDirectory);
    return true;
  }();
  (void)made;
  return gDirectory;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  std::string content = ExpandedContent(provider, kExpansionWithChosenBlocks);
  std::string directory = Directory();
  std::string path = gScript;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;

  InstallScript script;
  ScriptReadOutcome outcome = ReadInstallScript(path, script);
  Findings findings;
  CheckInstallScript(directory, findings, false);

  bool onTheLine = false;
  std::size_t first = 0;
  bool any = false;
  for (const Finding& finding : findings.List()) {
    if (!SaysTheInstallerRefuses(finding)) continue;
    FUZZ_CHECK(finding.severity == Severity::Error);
    if (!any || finding.line < first) first = finding.line;
    any = true;
    if (finding.line == outcome.line) onTheLine = true;
  }
  if (outcome.result == ScriptReadResult::Refused) {
    FUZZ_CHECK(onTheLine);
    FUZZ_CHECK(first == outcome.line);
  } else {
    FUZZ_CHECK(!any);
  }
  return 0;
}
