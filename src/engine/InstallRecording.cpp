#include "engine/InstallRecording.h"

#include <set>

#include "engine/ListTransaction.h"
#include "recovery/InstallRecord.h"
#include "script/CommandWords.h"
#include "transaction/Journal.h"

namespace {

// The absolute places the install list's copy commands put entries.
std::vector<std::string> CopyDestinations(const CommandList& installList) {
  std::vector<std::string> destinations;
  ForEachCommand(installList, [&](const ShortText& entry) {
    for (const CopyCommand& copy : CopyCommandsOf(entry.str())) {
      for (const std::string& placed : copy.Destinations()) {
        if (!placed.empty() && placed[0] == '/') destinations.push_back(placed);
      }
    }
  });
  return destinations;
}

}  // namespace

std::string RecordInstallation(const InstallerState& state) {
  std::vector<std::string> paths;
  if (state.transactionsOff) {
    paths = CopyDestinations(state.script.installList);
  } else {
    // A commit lists only what it changed: an entry that an installation
    // over the same version wrote again, byte for byte, is in the previous
    // record (or this run's, written after its installation list).
    std::string unread;
    if (std::optional<InstallRecord> previous = ReadInstallRecord(kJournalDirectory, unread)) {
      for (const RecordedEntry& entry : previous->entries) paths.push_back(entry.path);
    }
    paths.insert(paths.end(), CommittedEntries().begin(), CommittedEntries().end());
  }
  InstallRecord record;
  record.version = state.version;
  std::set<std::string> seen;
  for (const std::string& path : paths) {
    if (!seen.insert(path).second) continue;
    if (std::optional<RecordedEntry> entry = EntryAsItIs(path)) record.entries.push_back(*entry);
  }
  return WriteInstallRecord(kJournalDirectory, record);
}

void DropInstallationRecord() { RemoveInstallRecord(kJournalDirectory); }

InstallationStatus ReadInstallationStatus() {
  InstallationStatus status;
  status.record = ReadInstallRecord(kJournalDirectory, status.error);
  if (!status.record) return status;
  for (const RecordedEntry& recorded : status.record->entries) {
    std::optional<RecordedEntry> now = EntryAsItIs(recorded.path);
    std::vector<std::string> differences = EntryDifferences(recorded, now);
    if (!differences.empty()) status.changed.push_back({recorded, now, differences});
  }
  return status;
}
