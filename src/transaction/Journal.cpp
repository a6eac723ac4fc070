/*
 * Writes and reads the text journal of a setup transaction: a listing of file steps closed by an
 * "end" line, then lines that record entry identities and progress. JournalText makes the listing,
 * while StagedLine, KeptLine and UndoingMark make lines that belong after it. ParseJournal takes
 * the text back in that same order and refuses what departs from it, apart from a cut-off tail.
 * Fields are split at spaces, so paths and names go through EscapeField and attribute values
 * through Hex. UntrustedJournal checks owners and modes on disk, and ReadStateFile loads text from
 * an open descriptor; neither parses.
 */
#include "transaction/Journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <sstream>

namespace {

constexpr const char* kHeader = "dravik-setup journal 1";
constexpr const char* kHex = "0123456789abcdef";

// The leading "x" keeps an empty value visible as a field of its own. The single byte 0x4a becomes
// "x4a".
std::string Hex(const std::string& bytes) {
  std::string text = "x";
  for (unsigned char byte : bytes) {
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}

// Accepts upper case too, although the writers here emit lower case only. The -1 lets callers test
// both digits of a pair at once.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> FromHex(const std::string& text) {
  // One "x" plus whole pairs always has odd length, which also guarantees that text[i + 1] exists
  // in the loop below.
  if (text.empty() || text[0] != 'x' || text.size() % 2 != 1) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 1; i < text.size(); i += 2) {
    int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

// The attribute count comes before the name and value pairs, so ReadMeta knows where this block
// ends and a second one can follow on the same line.
std::string MetaFields(const EntryMeta& meta) {
  std::ostringstream out;
  out << std::oct << meta.mode << std::dec << ' ' << meta.uid << ' ' << meta.gid << ' ' << meta.mtimeSec << ' '
      << meta.mtimeNsec << ' ' << meta.xattrs.size();
  for (const auto& [name, value] : meta.xattrs) out << ' ' << EscapeField(name) << ' ' << Hex(value);
  return out.str();
}

bool ReadNumber(const std::string& text, long long& value, int base = 10) {
  if (text.empty()) return false;
  // strtoll reports overflow only through errno and never clears it, so an old error would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  value = std::strtoll(text.c_str(), &end, base);
  // Trailing characters and negative values are refused. ReadIdLine relies on the latter when it
  // casts the index to an unsigned type.
  return errno == 0 && *end == '\0' && value >= 0;
}

// Reads one block written by MetaFields and moves "at" past it, so a second call continues where
// the first stopped. After a failure "at" and meta may be half changed, and the caller must drop
// both.
bool ReadMeta(const std::vector<std::string>& fields, std::size_t& at, EntryMeta& meta) {
  long long numbers[6];
  if (at + 6 > fields.size()) return false;
  for (int i = 0; i < 6; ++i) {
    if (!ReadNumber(fields[at + i], numbers[i], i == 0 ? 8 : 10)) return false;
  }
  at += 6;
  // MetaFields writes the mode as it stands, and only permission, set-id and sticky bits are kept
  // here: octal 100644 becomes 644.
  meta.mode = static_cast<mode_t>(numbers[0] & 07777);
  meta.uid = static_cast<uid_t>(numbers[1]);
  meta.gid = static_cast<gid_t>(numbers[2]);
  meta.mtimeSec = numbers[3];
  meta.mtimeNsec = static_cast<long>(numbers[4]);
  // The cap is tested first, so the doubled count cannot overflow. The second test ensures that
  // both fields of each pair exist before the loop indexes them.
  if (numbers[5] > 1000 || at + 2 * numbers[5] > fields.size()) return false;
  for (long long i = 0; i < numbers[5]; ++i) {
    std::optional<std::string> name = UnescapeField(fields[at]);
    std::optional<std::string> value = FromHex(fields[at + 1]);
    if (!name || !value) return false;
    meta.xattrs.emplace_back(*name, *value);
    at += 2;
  }
  return true;
}

std::optional<JournalStep> ParseStep(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, ' ');) fields.push_back(field);
  if (fields.empty()) return std::nullopt;
  JournalStep step;
  // Required paths must be absolute. That also keeps "-" free as the sign for no path, since a
  // real one starts with a slash.
  auto path = [&](std::size_t i, std::string& into, bool optional) {
    if (i >= fields.size()) return false;
    if (optional && fields[i] == "-") {
      into.clear();
      return true;
    }
    std::optional<std::string> value = UnescapeField(fields[i]);
    if (!value || value->empty() || (*value)[0] != '/') return false;
    into = *value;
    return true;
  };
  const std::string& verb = fields[0];
  if (verb == "put") {
    step.kind = StepKind::Put;
    if (fields.size() != 4 || !path(1, step.temp, false) || !path(2, step.target, false) ||
        !path(3, step.aside, true)) {
      return std::nullopt;
    }
  } else if (verb == "remove") {
    step.kind = StepKind::Remove;
    if (fields.size() != 3 || !path(1, step.target, false) || !path(2, step.aside, false)) return std::nullopt;
  } else if (verb == "meta") {
    step.kind = StepKind::Meta;
    // Field 0 is the verb and field 1 the target. Without attributes the new metadata takes fields
    // 2 to 7 and the old 8 to 13, so "at" must end at 14, exactly the field count.
    std::size_t at = 2;
    if (!path(1, step.target, false) || !ReadMeta(fields, at, step.meta) || !ReadMeta(fields, at, step.oldMeta) ||
        at != fields.size()) {
      return std::nullopt;
    }
  } else if (verb == "sync") {
    step.kind = StepKind::SyncDir;
    if (fields.size() != 2 || !path(1, step.target, false)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  return step;
}

}  // namespace

// Escapes the bytes that would break the line format: space, control characters and "%" itself,
// plus everything from 0x7f up. "/a b" becomes "/a%20b". The loop variable is unsigned so that
// high bytes compare and shift as 128 to 255.
std::string EscapeField(const std::string& field) {
  std::string text;
  for (unsigned char byte : field) {
    if (byte <= ' ' || byte == '%' || byte >= 0x7f) {
      text += '%';
      text += kHex[byte >> 4];
      text += kHex[byte & 15];
    } else {
      text += static_cast<char>(byte);
    }
  }
  return text;
}

std::optional<std::string> UnescapeField(const std::string& field) {
  std::string bytes;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '%') {
      bytes += field[i];
      continue;
    }
    // Both digits must lie inside the field: "%2" has size 2 and fails, "%20" has size 3 and
    // passes.
    if (i + 2 >= field.size()) return std::nullopt;
    int high = HexDigit(field[i + 1]), low = HexDigit(field[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return bytes;
}

namespace {

std::string IdLine(const char* verb, std::size_t index, const EntryId& id) {
  return std::string(verb) + " " + std::to_string(index) + " " + std::to_string(id.first) + " " +
         std::to_string(id.second) + "\n";
}

// Reads a "staged" or "kept" line into its step; false when it is not one.
bool ReadIdLine(const std::string& line, Journal& journal) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  // Splitting by hand keeps an empty last field, so a line with a trailing space yields five
  // fields and is refused.
  for (std::size_t end; (end = line.find(' ', start)) != std::string::npos; start = end + 1) {
    fields.push_back(line.substr(start, end - start));
  }
  fields.push_back(line.substr(start));
  if (fields.size() != 4 || (fields[0] != "staged" && fields[0] != "kept")) return false;
  long long index = 0, device = 0, inode = 0;
  if (!ReadNumber(fields[1], index) || !ReadNumber(fields[2], device) || !ReadNumber(fields[3], inode) ||
      static_cast<std::size_t>(index) >= journal.steps.size()) {
    return false;
  }
  JournalStep& step = journal.steps[static_cast<std::size_t>(index)];
  const EntryId id{static_cast<dev_t>(device), static_cast<ino_t>(inode)};
  if (fields[0] == "staged") {
    // Only a put step has a staged entry, and only a step with an aside path can have a kept one.
    // A repeated line for the same step replaces the earlier identity.
    if (step.kind != StepKind::Put) return false;
    step.staged = id;
  } else {
    if (step.aside.empty()) return false;
    step.kept = id;
  }
  return true;
}

}  // namespace

std::string StagedLine(std::size_t index, const EntryId& id) { return IdLine("staged", index, id); }

std::string KeptLine(std::size_t index, const EntryId& id) { return IdLine("kept", index, id); }

std::string UndoingMark(std::size_t taken) { return "undoing " + std::to_string(taken) + "\n"; }

// Writes the listing only, without identities or state marks. Roots must come before steps because
// ParseJournal refuses a root after the first step, and the closing "end" tells a whole listing
// from a cut one.
std::string JournalText(const Journal& journal) {
  std::string text = std::string(kHeader) + " " + EscapeField(journal.what) + "\n";
  for (const std::string& root : journal.roots) text += "root " + EscapeField(root) + "\n";
  for (const JournalStep& step : journal.steps) {
    switch (step.kind) {
      case StepKind::Put:
        text += "put " + EscapeField(step.temp) + " " + EscapeField(step.target) + " " +
                (step.aside.empty() ? std::string("-") : EscapeField(step.aside));
        break;
      case StepKind::Remove:
        text += "remove " + EscapeField(step.target) + " " + EscapeField(step.aside);
        break;
      case StepKind::Meta:
        text += "meta " + EscapeField(step.target) + " " + MetaFields(step.meta) + " " + MetaFields(step.oldMeta);
        break;
      case StepKind::SyncDir:
        text += "sync " + EscapeField(step.target);
        break;
    }
    text += "\n";
  }
  return text + "end\n";
}

// Returns nullopt for text that breaks the expected order: header, roots, steps, "end", identity
// lines, ready mark, then at most one undoing or done line.
std::optional<Journal> ParseJournal(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Only lines ended by a newline count. An unfinished tail such as "kept 2 64 17" is dropped,
  // because its last number may have lost digits.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  const std::string header = std::string(kHeader) + " ";
  // Killed while the first line was written: nothing was staged.
  if (lines.empty()) {
    const std::string start = text.substr(0, std::min(text.size(), header.size()));
    if (header.compare(0, start.size(), start) == 0) return Journal{};
  }
  if (lines.empty()) return std::nullopt;
  if (lines[0].compare(0, header.size(), header) != 0) return std::nullopt;
  std::optional<std::string> what = UnescapeField(lines[0].substr(header.size()));
  if (!what) return std::nullopt;
  Journal journal;
  journal.what = *what;
  std::size_t at = 1;
  bool ended = false;
  for (; at < lines.size(); ++at) {
    if (lines[at] == "end") {
      ended = true;
      ++at;
      break;
    }
    if (lines[at].compare(0, 5, "root ") == 0) {
      std::optional<std::string> root = UnescapeField(lines[at].substr(5));
      if (!root || root->empty() || (*root)[0] != '/' || !journal.steps.empty()) return std::nullopt;
      journal.roots.push_back(*root);
      continue;
    }
    std::optional<JournalStep> step = ParseStep(lines[at]);
    if (!step) return std::nullopt;
    journal.steps.push_back(*step);
  }
  // A listing cut short: no staged entry was made yet (they are made only
  // after the whole listing is flushed).
  if (!ended) {
    // The description and the roots read so far stay in the result.
    journal.steps.clear();
    return journal;
  }
  // The marks carry their newline, which the splitting removed, so it is added back for the
  // comparison. A journal may also end here, and its state then stays at the default.
  while (at < lines.size() && lines[at] + "\n" != kReadyMark) {
    if (!ReadIdLine(lines[at], journal)) return std::nullopt;
    ++at;
  }
  if (at < lines.size()) {
    if (lines[at] + "\n" != kReadyMark) return std::nullopt;
    journal.state = JournalState::Ready;
    ++at;
  }
  if (journal.state == JournalState::Ready && at < lines.size() && lines[at].compare(0, 8, "undoing ") == 0) {
    long long count = 0;
    // The count must be below the number of steps: with three steps, 2 is accepted and 3 is
    // refused.
    if (!ReadNumber(lines[at].substr(8), count) || static_cast<std::size_t>(count) >= journal.steps.size()) {
      return std::nullopt;
    }
    journal.state = JournalState::Undoing;
    journal.undoCount = static_cast<std::size_t>(count);
    ++at;
  } else if (at < lines.size()) {
    if (lines[at] + "\n" != kDoneMark) return std::nullopt;
    journal.state = JournalState::Done;
    ++at;
  }
  if (at != lines.size()) return std::nullopt;
  return journal;
}

// Returns the first objection found as text, or nullopt when there is none. The directory must be
// an absolute path, since the walk upward cuts at the last slash until it reaches the root.
std::optional<std::string> UntrustedJournal(const std::string& directory, const char* name) {
  // Every parent up to / must be root's, and writable by root alone or
  // sticky (where no other user can move root's entries).
  std::string path = directory;
  while (!path.empty()) {
    struct stat info {};
    // lstat looks at the link itself, where stat would follow it and hide it from the next test.
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT && path == directory) return std::nullopt;  // nothing was written yet
      return path + ": " + std::strerror(errno);
    }
    if (S_ISLNK(info.st_mode)) return path + " is a symbolic link";
    if (!S_ISDIR(info.st_mode)) return path + " is not a directory";
    if (info.st_uid != 0) return path + " is not owned by root";
    // The sticky exception covers parents only: mode 1777 passes for a parent but not for the
    // journal directory itself.
    bool sticky = path != directory && (info.st_mode & S_ISVTX);
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) && !sticky) return path + " can be written by other users";
    if (path == "/") break;
    std::size_t slash = path.rfind('/');
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
  std::string journal = directory + "/" + name;
  struct stat info {};
  if (::lstat(journal.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return journal + ": " + std::strerror(errno);
  }
  if (!S_ISREG(info.st_mode)) return journal + " is not a regular file";
  if (info.st_uid != 0) return journal + " is not owned by root";
  if (info.st_mode & (S_IWGRP | S_IWOTH)) return journal + " can be written by other users";
  if (info.st_nlink != 1) return journal + " has other names (hard links)";
  return std::nullopt;
}

// Takes over fd and closes it on every return. Reading stops once the text is longer than most,
// and that longer text is returned without an error, up to one buffer over the limit, so callers
// must compare the size themselves.
std::optional<std::string> ReadStateFile(int fd, const std::string& path, std::size_t most, std::string& error) {
  std::string text;
  char buffer[65536];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      // The message is built before the descriptor is closed, because close may change errno.
      error = path + ": " + std::strerror(errno);
      ::close(fd);
      return std::nullopt;
    }
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > most) break;
  }
  ::close(fd);
  return text;
}
