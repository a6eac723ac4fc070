/*
 * Keeps a journal of one installer run on disk: its identity, three command lists, and a line for
 * each phase that begins or ends, so that a later process can tell which phases were left open.
 * Start writes the lists and the first begin line to a new file, renames it into place and keeps
 * the descriptor; Mark then appends through that descriptor, and Finish or Remove takes the
 * journal away. ReadRunJournal checks the file's owner, mode and size before ParseRunJournal
 * replays the lines. Writes are flushed before success is reported, so a phase should be marked as
 * begun before its work starts.
 */
#include "recovery/RunJournal.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "transaction/Journal.h"

namespace {

// The blank at the end belongs to the header: the identity follows it directly, and the parser
// compares the whole prefix.
constexpr const char* kHeader = "dravik-setup run 1 ";
constexpr const char* kListsEnd = "lists";
// A journal larger than this is none of ours: three lists of at most 32
// lines of 255 bytes, escaped, and a few hundred phase lines.
constexpr std::size_t kMostBytes = 1 << 20;

struct PhaseWord {
  RunPhase phase;
  std::string_view word;
};
// Used in both directions, for writing and for parsing. The words are part of the file's format,
// so a journal that holds a renamed word no longer parses.
constexpr PhaseWord kPhaseWords[] = {
    {RunPhase::Backup, "backup"},   {RunPhase::Install, "install"}, {RunPhase::SetUid, "setuid"},
    {RunPhase::IpScripts, "ipscripts"}, {RunPhase::Restore, "restore"}, {RunPhase::CleanUp, "cleanup"},
    {RunPhase::Uninstall, "uninstall"},
};

std::optional<RunPhase> PhaseFrom(std::string_view word) {
  for (const PhaseWord& entry : kPhaseWords) {
    if (entry.word == word) return entry.phase;
  }
  return std::nullopt;
}

// A write may take only part of the text, so it goes on from where the last one stopped. An
// interrupted call is repeated; a result of zero counts as failure, which keeps the loop from
// spinning.
bool WriteWhole(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Flushes the directory itself, so that a created, renamed or removed name lasts through a power
// cut. A failure is not reported to the caller.
void SyncDirectory(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// "/var/lib/x" gives "/var/lib"; "/x", and a name without a slash, give "/".
std::string ParentOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

bool IsIdentity(std::string_view id) {
  // The cast matters: isalnum is undefined for a negative char, which a damaged file could
  // contain.
  return !id.empty() && id.size() <= 64 &&
         std::all_of(id.begin(), id.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

std::string_view PhaseName(RunPhase phase) {
  for (const PhaseWord& entry : kPhaseWords) {
    if (entry.phase == phase) return entry.word;
  }
  // PhaseFrom knows no such word, so a journal with this in a phase line would be refused when
  // read.
  return "?";
}

bool RunRecord::IsOpen(RunPhase phase) const {
  return std::find(open.begin(), open.end(), phase) != open.end();
}

// Sixteen bytes written as 32 hexadecimal digits, which fits the letters and digits, 64 at most,
// that IsIdentity accepts.
std::string NewRunIdentity() {
  unsigned char bytes[16] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // Leaves the loop with too few bytes, which sends the code to the fallback below.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof bytes) {
    // No random source: the process id and the time still tell runs apart.
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Two 8-byte numbers fill the 16 bytes exactly and replace any random bytes already fetched.
    // The product is taken before the exclusive or with the process id.
    unsigned long long mix[2] = {static_cast<unsigned long long>(now.tv_sec) * 1000000007ULL ^ ::getpid(),
                                 static_cast<unsigned long long>(now.tv_nsec)};
    std::memcpy(bytes, mix, sizeof bytes);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char byte : bytes) {
    id += kHex[byte >> 4];
    id += kHex[byte & 15];
  }
  return id;
}

// One line for each command, list name first, in the order given. The closing line tells the
// parser that the lists are complete, so it must come last.
std::string RunJournalHead(const RunRecord& record) {
  std::string text = kHeader + record.id + "\n";
  auto list = [&](const char* name, const std::vector<std::string>& commands) {
    for (const std::string& command : commands) text += std::string(name) + " " + EscapeField(command) + "\n";
  };
  list("restore", record.restoreList);
  list("cleanup", record.cleanUpList);
  list("uninstall", record.unInstallList);
  return text + kListsEnd + "\n";
}

std::string PhaseLine(bool begins, RunPhase phase) {
  return std::string(begins ? "begin " : "end ") + std::string(PhaseName(phase)) + "\n";
}

std::optional<RunRecord> ParseRunJournal(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Only lines that end in a newline are taken. A last line cut short, such as "begin inst", is
  // dropped rather than making the whole journal unreadable.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  RunRecord record;
  const std::string header = kHeader;
  if (lines.empty()) return std::nullopt;
  if (lines[0].compare(0, header.size(), header) != 0 || !IsIdentity(lines[0].substr(header.size()))) {
    return std::nullopt;
  }
  record.id = lines[0].substr(header.size());
  std::size_t at = 1;
  bool listed = false;
  for (; at < lines.size(); ++at) {
    const std::string& line = lines[at];
    // Tested before the split at the blank, because this line has none and would be refused there.
    if (line == kListsEnd) {
      listed = true;
      ++at;
      break;
    }
    // The first blank ends the list's name; later ones belong to the command.
    std::size_t blank = line.find(' ');
    if (blank == std::string::npos) return std::nullopt;
    std::optional<std::string> command = UnescapeField(line.substr(blank + 1));
    if (!command) return std::nullopt;
    std::string name = line.substr(0, blank);
    if (name == "restore") {
      record.restoreList.push_back(*command);
    } else if (name == "cleanup") {
      record.cleanUpList.push_back(*command);
    } else if (name == "uninstall") {
      record.unInstallList.push_back(*command);
    } else {
      return std::nullopt;
    }
  }
  // The lists were being written: no phase had begun.
  if (!listed) {
    // Lists read so far may be incomplete, so they are discarded and just the identity is
    // returned.
    RunRecord empty;
    empty.id = record.id;
    return empty;
  }
  for (; at < lines.size(); ++at) {
    const std::string& line = lines[at];
    bool begins = line.rfind("begin ", 0) == 0;
    bool ends = line.rfind("end ", 0) == 0;
    if (!begins && !ends) return std::nullopt;
    // 6 and 4 are the lengths of "begin " and "end ", blank included.
    std::optional<RunPhase> phase = PhaseFrom(std::string_view(line).substr(begins ? 6 : 4));
    if (!phase) return std::nullopt;
    // Replays the lines into the set of open phases. "begin backup", "end backup", "begin install"
    // leaves only the install phase open. A repeated begin adds no second entry, and an end
    // without a begin changes nothing.
    auto found = std::find(record.open.begin(), record.open.end(), *phase);
    if (begins && found == record.open.end()) record.open.push_back(*phase);
    if (ends && found != record.open.end()) record.open.erase(found);
  }
  return record;
}

RunJournal::~RunJournal() {
  if (fd_ >= 0) ::close(fd_);
}

// Returns an empty string on success, otherwise the reason. A journal left by an earlier run is
// replaced, so it has to be read before this call.
std::string RunJournal::Start(const RunRecord& record, RunPhase first) {
  if (std::optional<std::string> problem = UntrustedJournal(directory_, kRunJournalName)) return *problem;
  struct stat info {};
  if (::lstat(directory_.c_str(), &info) != 0) {
    std::string parent = ParentOf(directory_);
    if (::lstat(parent.c_str(), &info) != 0 && ::mkdir(parent.c_str(), 0755) != 0) {
      return parent + ": " + std::strerror(errno);
    }
    if (::mkdir(directory_.c_str(), 0700) != 0 && errno != EEXIST) return directory_ + ": " + std::strerror(errno);
    // The new directory's name is stored in its parent, so that is what needs flushing.
    SyncDirectory(parent);
  }
  const std::string path = directory_ + "/" + kRunJournalName;
  const std::string fresh = path + ".new";
  // The head is written under another name and renamed into place, so a
  // cut never leaves the last run's phases beside this run's lists.
  ::unlink(fresh.c_str());
  // O_EXCL together with the unlink above ensures that the file is newly made and not one that was
  // already there.
  int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fresh + ": " + std::strerror(errno);
  // The first phase's begin line goes in with the lists, so the journal never appears under its
  // name without an open phase.
  std::string head = RunJournalHead(record) + PhaseLine(true, first);
  // The flush has to come before the rename, or a power cut could leave the final name on a file
  // whose text never reached the disk. The descriptor still refers to the same file after the
  // rename.
  if (!WriteWhole(fd, head) || ::fsync(fd) != 0 || ::rename(fresh.c_str(), path.c_str()) != 0) {
    // The reason is built before close and unlink, which may change errno.
    std::string reason = path + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(fresh.c_str());
    return reason;
  }
  SyncDirectory(directory_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  // Phase lines are appended from here on.
  if (::lseek(fd_, 0, SEEK_END) < 0) return path + ": " + std::strerror(errno);
  return {};
}

std::string RunJournal::Mark(bool begins, RunPhase phase) {
  if (fd_ < 0) return "no run journal";
  // Returns only after the line is flushed, so the caller can rely on it being on disk before
  // going on.
  if (!WriteWhole(fd_, PhaseLine(begins, phase)) || ::fsync(fd_) != 0) {
    return directory_ + "/" + kRunJournalName + ": " + std::strerror(errno);
  }
  return {};
}

std::string RunJournal::Finish(RunPhase last) {
  if (fd_ < 0) return "no run journal";
  const std::string path = directory_ + "/" + kRunJournalName;
  // Removing the journal stands in for the last end line. If it cannot be removed, that line is
  // written instead, so that a later reader does not find the phase open; the descriptor then
  // stays open.
  if (::unlink(path.c_str()) != 0) return Mark(false, last);
  ::close(fd_);
  fd_ = -1;
  RemoveRunJournal(directory_);
  return {};
}

void RunJournal::Remove() {
  // Without a journal started by this object there is nothing to do, so another run's journal is
  // left alone.
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  RemoveRunJournal(directory_);
}

std::optional<RunRecord> ReadRunJournal(const std::string& directory, std::string& error) {
  error.clear();
  if (std::optional<std::string> problem = UntrustedJournal(directory, kRunJournalName)) {
    error = *problem;
    return std::nullopt;
  }
  const std::string path = directory + "/" + kRunJournalName;
  // O_NONBLOCK keeps the open from hanging on a named pipe, and O_NOFOLLOW makes it fail on a
  // link.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // A missing file leaves the error empty: the caller sees that there is no journal, not that
    // one was refused.
    if (errno != ENOENT) error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat info {};
  // Checks the opened file rather than its path, so the file examined is the one that gets read.
  // It must be a regular file of root's, not writable by group or others, with a single name and
  // within the size limit.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != 0 || (info.st_mode & 022) != 0 ||
      info.st_nlink != 1 || static_cast<std::size_t>(info.st_size) > kMostBytes) {
    ::close(fd);
    error = path + " is no run journal this installer wrote";
    return std::nullopt;
  }
  std::optional<std::string> read = ReadStateFile(fd, path, kMostBytes, error);
  if (!read) return std::nullopt;
  const std::string& text = *read;
  std::optional<RunRecord> record = ParseRunJournal(text);
  if (!record) error = path + " is no run journal this installer can read";
  return record;
}

// Also clears a ".new" file left by a start that was cut off. Names that do not exist are passed
// over, so calling it again does no harm.
void RemoveRunJournal(const std::string& directory) {
  const std::string path = directory + "/" + kRunJournalName;
  ::unlink(path.c_str());
  ::unlink((path + ".new").c_str());
  SyncDirectory(directory);
  // The directory goes with its last journal: a system with nothing pending
  // holds no trace of the installer.
  ::rmdir(directory.c_str());
}
