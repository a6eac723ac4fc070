#include "app/TrustedDirectory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

const char* const kCompanionFiles[] = {
    "Install.conf",  "english.lng",     "magyar.lng",    "COPYING",    "logo.xpm",
    "ip-up.install", "ip-down.install", "dravik-wizard", "SHA256SUMS", nullptr};

namespace {

std::optional<uid_t> ParseUid(const std::string& text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
  // (uid_t)-1 is "no user" (an unset login uid).
  if (value >= 0xffffffffUL) return std::nullopt;
  return static_cast<uid_t>(value);
}

bool IsTrusted(uid_t owner, const std::vector<uid_t>& trusted) {
  return owner == 0 || std::find(trusted.begin(), trusted.end(), owner) != trusted.end();
}

std::string ParentOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// A symbolic link's own mode means nothing; what it points to is checked
// where it matters (companion files).
bool OthersCanWrite(const struct stat& info) {
  return !S_ISLNK(info.st_mode) && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

std::string NotOwnedText(const std::string& path, uid_t owner) {
  return "Error: " + path + " belongs to user " + std::to_string(owner) +
         ", who is neither root nor the user who started the installer; run chown root " + path +
         " first.";
}

std::string WritableText(const std::string& path) {
  return "Error: " + path + " can be changed by other users; run chmod go-w " + path + " first.";
}

// The owner and write rights of one entry of the program directory (or of
// the directory itself).
std::optional<std::string> CheckEntry(const std::string& path, const struct stat& info,
                                      const std::vector<uid_t>& trusted) {
  if (!IsTrusted(info.st_uid, trusted)) return NotOwnedText(path, info.st_uid);
  if (OthersCanWrite(info)) return WritableText(path);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> RefusedEntryMode(const std::string& name, const struct stat& info) {
  if (IsCompanionFile(name) && !S_ISREG(info.st_mode)) return std::string("is not a regular file");
  if (OthersCanWrite(info)) return std::string("can be changed by other users");
  return std::nullopt;
}

bool IsCompanionFile(const std::string& name) {
  for (const char* const* companion = kCompanionFiles; *companion != nullptr; ++companion) {
    if (name == *companion) return true;
  }
  return false;
}

std::vector<uid_t> TrustedOwners(char** environment) {
  std::vector<uid_t> owners;
  for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "SUDO_UID=", 9) == 0) {
      if (std::optional<uid_t> uid = ParseUid(*entry + 9)) owners.push_back(*uid);
      break;
    }
  }
  if (owners.empty()) {
    std::ifstream loginuid("/proc/self/loginuid");
    std::string text;
    if (loginuid >> text) {
      if (std::optional<uid_t> uid = ParseUid(text)) owners.push_back(*uid);
    }
  }
  return owners;
}

std::optional<std::string> CheckProgramDirectory(const std::string& programDir,
                                                 const std::vector<uid_t>& trusted) {
  struct stat info {};
  if (::stat(programDir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return "Error: cannot examine the directory " + programDir + ": " + std::strerror(errno) + ".";
  }
  if (std::optional<std::string> problem = CheckEntry(programDir, info, trusted)) return problem;

  // Every directory above: whoever can write one of them can rename the
  // program directory away and put another in its place.
  for (std::string above = programDir; above != "/";) {
    above = ParentOf(above);
    struct stat parent {};
    if (::stat(above.c_str(), &parent) != 0) {
      return "Error: cannot examine the directory " + above + ": " + std::strerror(errno) + ".";
    }
    if (!IsTrusted(parent.st_uid, trusted)) {
      return "Error: " + above + " belongs to user " + std::to_string(parent.st_uid) +
             ", who could replace " + programDir +
             "; install from a directory whose parents only root can change.";
    }
    if ((parent.st_mode & S_IWOTH) != 0 && (parent.st_mode & S_ISVTX) == 0) {
      return "Error: " + above + " can be changed by other users, who could replace " + programDir +
             "; run chmod o-w " + above + " first, or install from another directory.";
    }
  }

  // Every entry of the directory, hidden ones included.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(programDir.c_str()), ::closedir);
  if (!dir) {
    return "Error: cannot read the directory " + programDir + ": " + std::strerror(errno) + ".";
  }
  while (struct dirent* entry = ::readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = JoinPath(programDir, name);
    struct stat entryInfo {};
    if (::lstat(path.c_str(), &entryInfo) != 0) continue;  // gone meanwhile
    if (std::optional<std::string> problem = CheckEntry(path, entryInfo, trusted)) return problem;
  }

  // The companion files, through any symbolic link.
  for (const char* const* name = kCompanionFiles; *name != nullptr; ++name) {
    std::string path = JoinPath(programDir, *name);
    struct stat companion {};
    if (::stat(path.c_str(), &companion) != 0) continue;  // missing: its reader says so
    if (!S_ISREG(companion.st_mode)) {
      return "Error: " + path + " is not a regular file; replace it with the file itself.";
    }
    if (std::optional<std::string> problem = CheckEntry(path, companion, trusted)) return problem;
  }

  // The capture file: the installer reads back what the commands wrote there,
  // and the shell writes it through whatever the name points to.
  std::string capture = JoinPath(programDir, "stdout");
  struct stat captureInfo {};
  if (::lstat(capture.c_str(), &captureInfo) == 0) {
    if (!S_ISREG(captureInfo.st_mode) || captureInfo.st_nlink != 1) {
      return "Error: " + capture +
             " is not a plain file of its own (a directory, a link, a FIFO or a device); "
             "remove it first.";
    }
    if (::access(capture.c_str(), W_OK) != 0) {
      return "Error: cannot write the capture file " + capture + ": " + std::strerror(errno) +
             "; install from a directory where root can write.";
    }
  } else if (::access(programDir.c_str(), W_OK) != 0) {
    return "Error: cannot write the capture file " + capture + ": " + std::strerror(errno) +
           "; install from a directory where root can write.";
  }
  return std::nullopt;
}
