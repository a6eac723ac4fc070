// The commit journal: every step that puts a transaction's changes onto the
// real system, written and flushed before the first of them is taken, so
// that a commit cut short by a kill or a power cut can be finished (or
// undone) by the next start.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Where the journal lives: a directory that only root may write.
inline constexpr const char* kJournalDirectory = "/var/lib/dravik-setup";
inline constexpr const char* kJournalName = "journal";

enum class StepKind {
  // Puts the entry staged at `temp` on `target`. An entry that was there is
  // kept at `aside` (a hard link to a file, the directory itself) until the
  // commit is done; "" when nothing was there.
  Put,
  // Moves `target` to `aside`; it goes for good when the commit is done.
  Remove,
  // Gives the directory `target` the owner, mode and attributes of `meta`
  // (`oldMeta`: what it had, for undoing).
  Meta,
  // Flushes the directory `target` after its entries changed.
  SyncDir,
};

// Owner, mode, extended attributes and modification time of an entry.
struct EntryMeta {
  mode_t mode = 0;  // permission bits only
  uid_t uid = 0;
  gid_t gid = 0;
  long long mtimeSec = 0;
  long mtimeNsec = 0;
  std::vector<std::pair<std::string, std::string>> xattrs;  // name, value
};

// The device and inode of an entry: what the commit made or kept is told
// from what another user put at the same name by it.
using EntryId = std::pair<dev_t, ino_t>;

struct JournalStep {
  StepKind kind = StepKind::Put;
  std::string target;
  std::string temp;
  std::string aside;
  EntryMeta meta;
  EntryMeta oldMeta;
  // Put: the entry staged at `temp`, once it is made. Put and Remove: the
  // entry kept at `aside` (the target as it was before the ready mark).
  // Only an entry with its identity recorded is ever renamed from or
  // removed at those names.
  std::optional<EntryId> staged = std::nullopt;
  std::optional<EntryId> kept = std::nullopt;
};

// How far a commit got: the staged entries were being written (Staging:
// nothing on the system has changed yet, the commit can only be undone), all
// of them were flushed (Ready: the point of no return, the commit is
// finished from here), a step failed and the steps taken are being undone
// (Undoing: the undo is finished from here, never rolled forward), or every
// step was taken (Done: only the kept old entries are left to remove).
enum class JournalState { Staging, Ready, Undoing, Done };

struct Journal {
  std::string what;  // what the commit finishes: "installation", "restore", "uninstallation"
  // The layers' directories: every entry is reached from the one it is
  // below, one directory at a time, never into another mount.
  std::vector<std::string> roots;
  std::vector<JournalStep> steps;
  JournalState state = JournalState::Staging;
  // Undoing: how many steps were taken; the one after them failed (and
  // may have been taken in part).
  std::size_t undoCount = 0;
};

// The text of a journal in the Staging state (the marks follow as lines of
// their own).
std::string JournalText(const Journal& journal);
// Lines that follow the listing as the commit goes, before the ready mark:
// the identity of step `index`'s staged entry, of the entry it keeps.
std::string StagedLine(std::size_t index, const EntryId& id);
std::string KeptLine(std::size_t index, const EntryId& id);
inline constexpr const char* kReadyMark = "ready\n";
inline constexpr const char* kDoneMark = "done\n";
// Follows the ready mark when a step failed after `taken` steps: that step
// and the taken ones are undone in reverse.
std::string UndoingMark(std::size_t taken);

// Reads a journal's text; nothing when it is not one (an incomplete last
// line, as a cut write leaves it, is ignored; so is a mark without its line end).
std::optional<Journal> ParseJournal(const std::string& text);

// A path written into a journal line: bytes that would break the line
// (space, %, control characters, non-ASCII) as %XX.
std::string EscapeField(const std::string& field);
std::optional<std::string> UnescapeField(const std::string& field);

// Whether the journal directory `directory` and the journal in it can be
// trusted: both owned by root, neither writable by anyone else, the
// directory no symbolic link, its parents owned by root and writable by root
// only or sticky. Returns the reason when not; nothing also when the
// directory does not exist yet. `name` is the journal's file name in it.
std::optional<std::string> UntrustedJournal(const std::string& directory, const char* name = kJournalName);

// Reads the state file open at `fd` (a journal, a record) whole, stopping
// once it holds more than `most` bytes, and closes `fd`. Nothing when a read
// fails, with `error` naming `path` and the cause.
std::optional<std::string> ReadStateFile(int fd, const std::string& path, std::size_t most, std::string& error);
