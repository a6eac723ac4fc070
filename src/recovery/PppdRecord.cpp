#include "recovery/PppdRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "transaction/Journal.h"

namespace {

// Only the permission bits below set-user-id are ever put back.
constexpr mode_t kKeptBits = 01777 & ~S_ISUID;
// A record holds "mode NNNN\n"; anything longer is no record of ours.
constexpr std::size_t kRecordSize = 16;

std::string RecordPath(const std::string& directory) { return directory + "/" + kPppdRecordName; }

// Creates the state directory (and its parent) root-only, as the journals do.
std::optional<std::string> MakeDirectory(const std::string& directory) {
  struct stat info {};
  if (::lstat(directory.c_str(), &info) == 0) return std::nullopt;
  std::string parent = directory.substr(0, directory.find_last_of('/'));
  if (!parent.empty() && ::lstat(parent.c_str(), &info) != 0 && ::mkdir(parent.c_str(), 0755) != 0) {
    return parent + ": " + std::strerror(errno);
  }
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return directory + ": " + std::strerror(errno);
  return std::nullopt;
}

// The recorded mode, read only from a regular file that root owns and no one
// else may read or write, reached without following a link.
std::optional<mode_t> ReadRecord(const std::string& directory) {
  if (UntrustedJournal(directory, kPppdRecordName)) return std::nullopt;
  int fd = ::open(RecordPath(directory).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  char text[kRecordSize + 1] = {};
  ssize_t got = -1;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == 0 && (info.st_mode & 077) == 0 &&
      info.st_size > 0 && static_cast<std::size_t>(info.st_size) <= kRecordSize) {
    got = ::read(fd, text, kRecordSize);
  }
  ::close(fd);
  if (got <= 0) return std::nullopt;
  unsigned mode = 0;
  int used = 0;
  if (std::sscanf(text, "mode %4o\n%n", &mode, &used) != 1 || used != got) return std::nullopt;
  return static_cast<mode_t>(mode) & kKeptBits;
}

}  // namespace

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

bool RecordPppdMode(const std::string& directory, std::string* problem, const std::string& pppd) {
  struct stat info {};
  if (::lstat(pppd.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & S_ISUID) != 0) {
    return false;
  }
  if (ReadRecord(directory)) return false;
  std::optional<std::string> refused = UntrustedJournal(directory, kPppdRecordName);
  if (!refused) refused = MakeDirectory(directory);
  if (refused) {
    *problem = *refused;
    return false;
  }
  // Written under another name and renamed into place: a cut write leaves
  // no half record.
  std::string fresh = RecordPath(directory) + ".new";
  ::unlink(fresh.c_str());
  int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *problem = fresh + ": " + std::strerror(errno);
    return false;
  }
  std::string line = "mode " + ModeText(info.st_mode & kKeptBits) + "\n";
  bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0;
  int saved = errno;
  ::close(fd);
  if (!written || ::rename(fresh.c_str(), RecordPath(directory).c_str()) != 0) {
    if (written) saved = errno;
    ::unlink(fresh.c_str());
    *problem = RecordPath(directory) + ": " + std::strerror(saved);
    return false;
  }
  return true;
}

void DropPppdRecord(const std::string& directory) {
  if (!UntrustedJournal(directory, kPppdRecordName)) ::unlink(RecordPath(directory).c_str());
}

std::optional<mode_t> RestorePppdMode(const std::string& directory, const std::string& pppd) {
  std::optional<mode_t> recorded = ReadRecord(directory);
  DropPppdRecord(directory);
  if (!recorded) return std::nullopt;
  // The program itself, not what a link there points to; only while it is
  // still root's and set-user-id (someone may have changed it since).
  int fd = ::open(pppd.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  bool putBack = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == 0 &&
                 (info.st_mode & S_ISUID) != 0 && ::fchmod(fd, *recorded) == 0;
  ::close(fd);
  if (!putBack) return std::nullopt;
  return recorded;
}
