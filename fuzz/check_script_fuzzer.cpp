// Fuzzes the distribution check's reading of Install.conf against the
// installer's reader: for any script the installer refuses, the check
// reports an error on the line the installer names, and no refusal before
// it; for any script the installer accepts, the check reports no refusal.
// The command lines are not handed to the shell tools here.
// Both read the input from memory: the check in blocks of a size the input
// may choose, the installer's reader in a file's 64 KiB reads, so that a
// line end across a block boundary that one of them misreads shows as a
// disagreement.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "check/ScriptCheck.h"
#include "script/InstallScript.h"
#include "text/LineReader.h"

namespace {

// The distribution's directory, where copy commands' sources are looked up:
// an empty one for the whole run, removed at its end.
char gDirectory[] = "/tmp/dravik-check-fuzz.XXXXXX";

void RemoveDirectory() { ::rmdir(gDirectory); }

const std::string& Directory() {
  static const std::string made = [] {
    if (!::mkdtemp(gDirectory)) Fail("cannot make a directory");
    std::atexit(RemoveDirectory);
    return std::string(gDirectory);
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  std::size_t block = ConsumeBlockSize(provider);
  static std::string content;
  ExpandedContent(provider, content, kExpansionWithChosenBlocks);

  // Empty before every read: a loaded script is emptied again (a refused
  // one is left as it was).
  static const InstallScript kEmpty;
  static InstallScript script;
  LineReader installerReader(content);
  ScriptReadOutcome outcome = ReadInstallScript(installerReader, script);
  if (outcome.result == ScriptReadResult::Loaded) script = kEmpty;
  Findings findings;
  LineReader checkReader(content, block);
  CheckInstallScript(checkReader, Directory(), findings, false);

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
