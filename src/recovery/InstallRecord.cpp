/*
 * Keeps a text record of an installed version and its entries, and compares recorded entries with
 * what is on disk now. EntryAsItIs takes a snapshot of one path, InstallRecordText and
 * ParseInstallRecord turn a whole record into text and back, and EntryDifferences sets a recorded
 * entry against a fresh snapshot. Writing, reading and removing the record all go through
 * OpenStateDirectory first and then work relative to the descriptor it returns, so the directory
 * that was checked is the one used.
 */
#include "recovery/InstallRecord.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "integrity/DistributionSums.h"
#include "view/ChangeList.h"
#include "transaction/Journal.h"

namespace {

// ParseInstallRecord compares this whole line, so changing the text makes existing records
// unreadable.
constexpr const char* kFirstLine = "dravik-setup installation record 1";
// A record lists the files of one product; anything larger is no record of ours.
constexpr std::size_t kMostBytes = 1 << 20;


// The kind as one word of a record line.
std::string KindWord(const std::string& kind) {
  // Record lines are split at blanks, so "symbolic link" has to travel as "symbolic-link".
  std::string word = kind;
  for (char& c : word) c = c == ' ' ? '-' : c;
  return word;
}

// Reverses KindWord. The round trip holds only for kinds that contain no hyphen of their own.
std::string KindFromWord(const std::string& word) {
  std::string kind = word;
  for (char& c : kind) c = c == '-' ? ' ' : c;
  return kind;
}

// The mask drops the file type bits, so 0100755 gives "0755" and the result never exceeds four
// digits.
std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string Hex(const Sha256Digest& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

// "/usr/bin/x" gives "/usr/bin" and "/usr" gives "/"; a path with no slash comes back whole.
std::string Parent(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// A short write continues from where it stopped, and one interrupted by a signal is tried again.
bool WriteWhole(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

// The state directory, created root-only when missing (its parent 0755),
// opened without following a link and checked on its descriptor: root's,
// a directory, writable by nobody else.
int OpenStateDirectory(const std::string& directory, bool create, std::string& problem) {
  // Asked before anything is created, so a refusal leaves the disk as it was.
  if (std::optional<std::string> refused = UntrustedJournal(directory, kInstallRecordName)) {
    problem = *refused;
    return -1;
  }
  if (create) {
    std::string parent = Parent(directory);
    struct stat info {};
    // Only one level above the directory is made; if that level's own parent is missing too, mkdir
    // fails and the reason is reported.
    if (::lstat(parent.c_str(), &info) != 0 && ::mkdir(parent.c_str(), 0755) != 0) {
      problem = parent + ": " + std::strerror(errno);
      return -1;
    }
    // An existing name is accepted here whatever it is, because the open and fstat below decide
    // whether it will do.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
      problem = directory + ": " + std::strerror(errno);
      return -1;
    }
  }
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A missing directory leaves the problem text empty, which lets callers tell "nothing there"
    // from a real failure.
    if (errno != ENOENT) problem = directory + ": " + std::strerror(errno);
    return -1;
  }
  struct stat info {};
  // 022 covers the write bits of group and others: 0755 passes, 0775 is refused.
  if (::fstat(fd, &info) != 0 || info.st_uid != 0 || (info.st_mode & 022) != 0) {
    ::close(fd);
    problem = directory + " is not root's own directory";
    return -1;
  }
  return fd;
}

}  // namespace

// Each half falls back to its number separately, so a known user with an unknown group can read
// "root:1001".
std::string OwnerText(uid_t uid, gid_t gid) {
  const passwd* user = ::getpwuid(uid);
  const group* grp = ::getgrgid(gid);
  return (user != nullptr ? std::string(user->pw_name) : std::to_string(uid)) + ":" +
         (grp != nullptr ? std::string(grp->gr_name) : std::to_string(gid));
}

std::string ModeOctal(mode_t mode) { return Octal(mode); }

// Gives nothing for a relative path or when lstat fails for whatever reason. A regular file that
// cannot be hashed still yields an entry, with empty content and the reason in problem if the
// caller passed one.
std::optional<RecordedEntry> EntryAsItIs(const std::string& path, std::string* problem) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  RecordedEntry entry{path, KindName(info.st_mode), info.st_mode & 07777, info.st_uid, info.st_gid, {}};
  if (S_ISLNK(info.st_mode)) {
    std::string target(4096, '\0');
    // readlink adds no terminating NUL, so the target is cut to the returned length.
    ssize_t got = ::readlink(path.c_str(), target.data(), target.size());
    if (got >= 0) entry.content = target.substr(0, static_cast<std::size_t>(got));
  } else if (S_ISREG(info.st_mode)) {
    // Read through its directory, without following a link put there since.
    int directory = ::open(Parent(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string error;
    std::optional<Sha256Digest> digest;
    if (directory >= 0) {
      digest = FileSha256(directory, Name(path), error);
      ::close(directory);
    } else {
      error = std::strerror(errno);
    }
    if (digest) {
      entry.content = Hex(*digest);
    } else if (problem != nullptr) {
      *problem = path + " " + error;
    }
  }
  return entry;
}

std::vector<std::string> EntryDifferences(const RecordedEntry& recorded, const std::optional<RecordedEntry>& now) {
  if (!now) return {"missing"};
  // With another kind, content and mode are not comparable, so this difference is reported alone.
  if (now->kind != recorded.kind) return {"kind " + recorded.kind + " -> " + now->kind};
  std::vector<std::string> differences;
  if (now->content != recorded.content) {
    differences.push_back(recorded.kind == "symbolic link"
                              ? "link target " + recorded.content + " -> " + now->content
                              : "content");
  }
  // A link's own mode means nothing on Linux.
  if (now->mode != recorded.mode && recorded.kind != "symbolic link") {
    differences.push_back("mode " + Octal(recorded.mode) + " -> " + Octal(now->mode));
  }
  // The numbers decide; names serve only for the message.
  if (now->uid != recorded.uid || now->gid != recorded.gid) {
    differences.push_back("owner " + OwnerText(recorded.uid, recorded.gid) + " -> " + OwnerText(now->uid, now->gid));
  }
  return differences;
}

std::string InstallRecordText(const InstallRecord& record) {
  std::string text = std::string(kFirstLine) + "\nversion " + EscapeField(record.version) + "\n";
  for (const RecordedEntry& entry : record.entries) {
    // Gives lines such as "entry symbolic-link 0777 0 0 =target /usr/bin/x". The "=" keeps real
    // content apart from the bare "-" that stands for none.
    text += "entry " + KindWord(entry.kind) + " " + Octal(entry.mode) + " " + std::to_string(entry.uid) + " " +
            std::to_string(entry.gid) + " " + (entry.content.empty() ? "-" : "=" + EscapeField(entry.content)) +
            " " + EscapeField(entry.path) + "\n";
  }
  return text + "end\n";
}

// All or nothing: one malformed line rejects the whole record.
std::optional<InstallRecord> ParseInstallRecord(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != kFirstLine) return std::nullopt;
  InstallRecord record;
  if (!std::getline(lines, line) || line.rfind("version ", 0) != 0) return std::nullopt;
  std::optional<std::string> version = UnescapeField(line.substr(8));
  if (!version) return std::nullopt;
  record.version = *version;
  // Only a record whose last line was written counts.
  bool ended = false;
  while (std::getline(lines, line)) {
    // getline reaches end of file when the newline is missing, so an unterminated "end" falls
    // through to the field check and is refused.
    if (line == "end" && !lines.eof()) {
      // The last line: nothing may follow it.
      ended = lines.peek() == std::char_traits<char>::eof();
      break;
    }
    std::istringstream fields(line);
    std::string word, kind, mode, uid, gid, content, path, extra;
    // Exactly seven fields are required; an eighth would be read into extra and refuse the line.
    if (!(fields >> word >> kind >> mode >> uid >> gid >> content >> path) || word != "entry" || fields >> extra) {
      return std::nullopt;
    }
    RecordedEntry entry;
    entry.kind = KindFromWord(kind);
    char* end = nullptr;
    entry.mode = static_cast<mode_t>(std::strtoul(mode.c_str(), &end, 8));
    // strtoul stops at the first character that is no octal digit, so "0785" leaves end at the 8
    // and is refused.
    if (*end != '\0' || entry.mode > 07777) return std::nullopt;
    entry.uid = static_cast<uid_t>(std::strtoul(uid.c_str(), &end, 10));
    if (*end != '\0') return std::nullopt;
    entry.gid = static_cast<gid_t>(std::strtoul(gid.c_str(), &end, 10));
    if (*end != '\0') return std::nullopt;
    std::optional<std::string> unescapedPath = UnescapeField(path);
    // Content stays unset, and the line is refused, unless it is "-" or "=" followed by at least
    // one character.
    std::optional<std::string> unescapedContent = content == "-" ? std::optional<std::string>("") : std::nullopt;
    if (content.size() > 1 && content[0] == '=') unescapedContent = UnescapeField(content.substr(1));
    if (!unescapedPath || !unescapedContent || unescapedPath->empty() || (*unescapedPath)[0] != '/') {
      return std::nullopt;
    }
    entry.path = *unescapedPath;
    entry.content = *unescapedContent;
    record.entries.push_back(entry);
  }
  if (!ended) return std::nullopt;
  return record;
}

// Returns an empty string on success, otherwise the reason. The text goes to a ".new" file that is
// synced before it is renamed, so a failed write leaves the previous record in place.
std::string WriteInstallRecord(const std::string& directory, const InstallRecord& record) {
  std::string problem;
  int dir = OpenStateDirectory(directory, true, problem);
  if (dir < 0) return problem.empty() ? directory + ": " + std::strerror(ENOENT) : problem;
  const std::string fresh = std::string(kInstallRecordName) + ".new";
  const std::string path = directory + "/" + kInstallRecordName;
  ::unlinkat(dir, fresh.c_str(), 0);
  // O_EXCL fails on an existing name, which is why a leftover ".new" is unlinked first.
  int fd = ::openat(dir, fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    problem = directory + "/" + fresh + ": " + std::strerror(errno);
    ::close(dir);
    return problem;
  }
  bool written = WriteWhole(fd, InstallRecordText(record)) && ::fsync(fd) == 0;
  // Saved at once, since close may change errno.
  int saved = errno;
  ::close(fd);
  if (!written || ::renameat(dir, fresh.c_str(), dir, kInstallRecordName) != 0) {
    // If the writing succeeded, it was the rename that failed, so its errno is the one to report.
    if (written) saved = errno;
    ::unlinkat(dir, fresh.c_str(), 0);
    ::close(dir);
    return path + ": " + std::strerror(saved);
  }
  ::fsync(dir);
  ::close(dir);
  return {};
}

// No result with an empty error means there is no record; no result with a text means one could
// not be read or was refused.
std::optional<InstallRecord> ReadInstallRecord(const std::string& directory, std::string& error) {
  error.clear();
  int dir = OpenStateDirectory(directory, false, error);
  if (dir < 0) return std::nullopt;
  const std::string path = directory + "/" + kInstallRecordName;
  // O_NONBLOCK keeps the open from waiting on a FIFO under this name; the file type is checked
  // only afterwards.
  int fd = ::openat(dir, kInstallRecordName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  ::close(dir);
  if (fd < 0) {
    if (errno != ENOENT) error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat info {};
  // Matches what WriteInstallRecord creates: a regular file of mode 0600 with a single name.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != 0 || (info.st_mode & 077) != 0 ||
      info.st_nlink != 1 || static_cast<std::size_t>(info.st_size) > kMostBytes) {
    ::close(fd);
    error = path + " is no record this installer wrote";
    return std::nullopt;
  }
  std::optional<std::string> read = ReadStateFile(fd, path, kMostBytes, error);
  if (!read) return std::nullopt;
  const std::string& text = *read;
  std::optional<InstallRecord> record = ParseInstallRecord(text);
  if (!record) error = path + " is no record this installer can read";
  return record;
}

// Failures are not reported. The final rmdir succeeds only on an empty directory, so other files
// in it keep it in place.
void RemoveInstallRecord(const std::string& directory) {
  std::string problem;
  int dir = OpenStateDirectory(directory, false, problem);
  if (dir < 0) return;
  bool removed = ::unlinkat(dir, kInstallRecordName, 0) == 0;
  ::unlinkat(dir, (std::string(kInstallRecordName) + ".new").c_str(), 0);
  // Syncing the directory makes the removal last through a crash; with nothing removed there is no
  // need.
  if (removed) ::fsync(dir);
  ::close(dir);
  // A system with nothing installed and nothing pending holds no trace of
  // the installer.
  ::rmdir(directory.c_str());
}
