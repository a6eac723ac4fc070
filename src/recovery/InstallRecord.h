// The record of a finished installation: the distribution's version and
// every entry the installation put in place, as it left them (kind, mode,
// owner, a file's SHA-256 sum, a link's target). Kept in the installer's
// root-only state directory beside the journals, so that `--status` can say
// later whether the product is installed and still as it was installed, as
// a package manager's verify does.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// The record's name beside the journals (transaction/Journal.h).
inline constexpr const char* kInstallRecordName = "installed";

// One entry as the installer left it, or as it is now.
struct RecordedEntry {
  std::string path;     // absolute
  std::string kind;     // "file", "directory", "symbolic link", or another kind's name
  mode_t mode = 0;      // permission bits, set-id and sticky bits included
  uid_t uid = 0;
  gid_t gid = 0;
  std::string content;  // a file's SHA-256 sum (hexadecimal), a link's target; else empty
};

struct InstallRecord {
  std::string version;
  std::vector<RecordedEntry> entries;
};

// An owner as "user:group", by name where the system knows one.
std::string OwnerText(uid_t uid, gid_t gid);
// Permission bits as four octal digits: "0755", "4755".
std::string ModeOctal(mode_t mode);

// The entry at `path` as it is now, reached without following a link at
// its end; nothing when there is none. `problem` says why a file that is
// there could not be read (its content then reads as empty).
std::optional<RecordedEntry> EntryAsItIs(const std::string& path, std::string* problem = nullptr);

// What differs between the entry as recorded and as it is now: "missing",
// "kind file -> directory", "content", "mode 0755 -> 4755", "owner root:root ->
// nobody:root", "link target a -> b". Empty when nothing does.
std::vector<std::string> EntryDifferences(const RecordedEntry& recorded, const std::optional<RecordedEntry>& now);

// The record's text, and back; nothing when the text is no record (a write
// cut short never leaves one: the record is renamed into place whole).
std::string InstallRecordText(const InstallRecord& record);
std::optional<InstallRecord> ParseInstallRecord(const std::string& text);

// Replaces the record in `directory` (created root-only when missing):
// written under another name through the directory's descriptor, flushed,
// renamed into place, the directory flushed. Empty on success, else why not
// (a directory or record that another user could have written is refused).
std::string WriteInstallRecord(const std::string& directory, const InstallRecord& record);

// The record in `directory`; nothing when there is none, or when one is
// there but cannot be trusted or read: then `error` says why.
std::optional<InstallRecord> ReadInstallRecord(const std::string& directory, std::string& error);

// Removes the record (the directory too when nothing else is left in it).
void RemoveInstallRecord(const std::string& directory);
