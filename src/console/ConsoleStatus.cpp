#include <unistd.h>

#include "console/Console.h"
#include "console/Terminal.h"
#include "engine/InstallRecording.h"
#include "events/Events.h"
#include "lang/MessageIndex.h"
#include "shell/Probes.h"
#include "text/FillIn.h"
#include "text/Process.h"
#include "view/ChangeList.h"

namespace {

// The exit status of --status when dravik is not installed.
constexpr int kExitNotInstalled = 3;

// A changed entry as the report lists it: its facts as they are now (as
// recorded, when it is gone).
ChangedEntry ReportedEntry(const ChangedRecordEntry& entry) {
  const RecordedEntry& facts = entry.now ? *entry.now : entry.recorded;
  return {entry.recorded.path, entry.now ? "changed" : "removed", facts.kind,
          static_cast<unsigned>(facts.mode), OwnerText(facts.uid, facts.gid), entry.differences};
}

// The line of a changed entry, in the fixed form of the trial's change
// lines (a record, not a translated text): "changed /usr/bin/dravik (file,
// 0700, root:root): content, mode 0755 -> 0700", "removed /etc/dravik
// (directory, 0755, root:root)".
std::string EntryLine(const ChangedEntry& entry) {
  std::string line = entry.change + " " + PrintablePath(entry.path) + " (" + entry.kind + ", " +
                     ModeOctal(static_cast<mode_t>(entry.mode)) + ", " + entry.owner + ")";
  for (std::size_t i = 0; i < entry.differences.size(); ++i) {
    if (entry.differences[i] == "missing") continue;
    line += (i == 0 ? ": " : ", ") + PrintablePath(entry.differences[i]);
  }
  return line;
}

}  // namespace

int RunConsoleStatus(const InstallerState& state) {
  const MessageTables& messages = state.messages;
  // The record lies in root's own directory, which nobody else can read.
  if (!IsSuperUser()) {
    WriteLine(messages.Console(ConsoleText::StatusNeedsRoot));
    SetOutcomeMeaning("only root can read the record");
    return kExitCannotWork;
  }
  InstallationStatus status = ReadInstallationStatus();
  if (!status.error.empty()) {
    WriteOut(WithReason(messages.Console(ConsoleText::StatusUnreadable).view(), {}, status.error) + "\n");
    SetOutcomeMeaning("the record cannot be read");
    return kExitCannotWork;
  }
  if (!status.record) {
    WriteLine(messages.Console(ConsoleText::StatusNotInstalled));
    SetOutcomeMeaning("not installed");
    return kExitNotInstalled;
  }
  const std::string& version = status.record->version;
  std::vector<ChangedEntry> changed;
  for (const ChangedRecordEntry& entry : status.changed) changed.push_back(ReportedEntry(entry));
  if (changed.empty()) {
    WriteOut(FillIn(messages.Console(ConsoleText::StatusIntact).view(),
                    {version, std::to_string(status.record->entries.size())}) + "\n");
  } else {
    WriteOut(FillIn(messages.Console(ConsoleText::StatusChanged).view(), {version}) + "\n");
    for (const ChangedEntry& entry : changed) WriteOut(EntryLine(entry) + "\n");
  }
  SetOutcomeMeaning(changed.empty() ? "installed and intact" : "installed, but changed",
                    {{"installed", version}, {"entries", std::to_string(status.record->entries.size())}});
  AddOutcomeChanges(std::move(changed));
  return status.changed.empty() ? kExitOk : kExitCommandFailed;
}
