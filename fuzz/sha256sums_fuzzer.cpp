// Fuzzes the reader of SHA256SUMS. Besides the sanitizers, each input checks:
//  - the reader agrees with a plain reader that splits the content into lines
//    first and takes each apart by position (same entries, or the same
//    refused line);
//  - every entry names a file inside the directory: not empty, no NUL byte,
//    not absolute, no ".." component;
//  - writing the entries back the way sha256sum writes them (a name with a
//    backslash, LF or CR escaped on a line that starts with "\") and reading
//    that gives the same entries.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "integrity/SumsFile.h"

namespace {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

struct PlainResult {
  std::vector<SumsEntry> entries;
  std::size_t badLine = 0;
};

// One line taken apart by position; false when it is no sum line.
bool ReadPlainLine(std::string line, SumsEntry& entry) {
  bool escaped = !line.empty() && line[0] == '\\';
  if (escaped) line.erase(0, 1);
  if (line.size() < 67) return false;
  for (std::size_t index = 0; index < 64; ++index) {
    if (!IsHexDigit(line[index])) return false;
  }
  for (std::size_t byte = 0; byte < 32; ++byte) {
    entry.digest[byte] =
        static_cast<unsigned char>(std::stoul(line.substr(2 * byte, 2), nullptr, 16));
  }
  if (line[64] != ' ') return false;
  if (line[65] != ' ' && line[65] != '*') return false;
  entry.binary = line[65] == '*';
  std::string written = line.substr(66);
  entry.name.clear();
  if (!escaped) {
    entry.name = written;
  } else {
    for (std::size_t at = 0; at < written.size(); ++at) {
      if (written[at] != '\\') {
        entry.name += written[at];
      } else if (written.compare(at, 2, "\\\\") == 0) {
        entry.name += '\\';
        ++at;
      } else if (written.compare(at, 2, "\\n") == 0) {
        entry.name += '\n';
        ++at;
      } else if (written.compare(at, 2, "\\r") == 0) {
        entry.name += '\r';
        ++at;
      } else {
        return false;
      }
    }
  }
  if (entry.name.find('\0') != std::string::npos) return false;
  if (entry.name[0] == '/') return false;
  std::string component;
  for (char c : entry.name + "/") {
    if (c != '/') {
      component += c;
      continue;
    }
    if (component == "..") return false;
    component.clear();
  }
  return true;
}

PlainResult ReadPlainly(const std::string& content) {
  PlainResult result;
  std::vector<std::string> lines;
  std::string current;
  for (char c : content) {
    if (c == '\n') {
      lines.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) lines.push_back(current);
  for (std::size_t index = 0; index < lines.size(); ++index) {
    std::string line = lines[index];
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    SumsEntry entry;
    if (!ReadPlainLine(line, entry)) return {{}, index + 1};
    result.entries.push_back(entry);
  }
  return result;
}

bool SameEntries(const std::vector<SumsEntry>& a, const std::vector<SumsEntry>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t index = 0; index < a.size(); ++index) {
    if (a[index].digest != b[index].digest || a[index].name != b[index].name ||
        a[index].binary != b[index].binary) {
      return false;
    }
  }
  return true;
}

// The entries as sha256sum writes them.
std::string Write(const std::vector<SumsEntry>& entries) {
  static const char* digits = "0123456789abcdef";
  std::string content;
  for (const SumsEntry& entry : entries) {
    std::string name;
    bool escaped = false;
    for (char c : entry.name) {
      if (c == '\\' || c == '\n' || c == '\r') escaped = true;
      name += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : std::string(1, c);
    }
    if (escaped) content += '\\';
    for (unsigned char byte : entry.digest) {
      content += digits[byte >> 4];
      content += digits[byte & 15];
    }
    content += entry.binary ? " *" : "  ";
    content += name + "\n";
  }
  return content;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  // The reader has no buffer to reach past: a few thousand bytes make as
  // many lines as are worth trying.
  std::string content = ExpandedContent(provider, kExpansionWithChosenBlocks);
  SumsList list = ParseSha256Sums(content);
  PlainResult plain = ReadPlainly(content);

  FUZZ_CHECK(list.line == plain.badLine);
  FUZZ_CHECK(list.problem.empty() == (plain.badLine == 0));
  FUZZ_CHECK(SameEntries(list.entries, plain.entries));
  if (!list.problem.empty()) {
    FUZZ_CHECK(list.entries.empty());
    return 0;
  }
  for (const SumsEntry& entry : list.entries) {
    FUZZ_CHECK(!entry.name.empty());
    FUZZ_CHECK(entry.name.find('\0') == std::string::npos);
    FUZZ_CHECK(entry.name[0] != '/');
    FUZZ_CHECK(entry.name != ".." && entry.name.rfind("../", 0) != 0);
    FUZZ_CHECK(entry.name.find("/../") == std::string::npos);
    FUZZ_CHECK(entry.name.size() < 3 || entry.name.compare(entry.name.size() - 3, 3, "/..") != 0);
  }
  SumsList again = ParseSha256Sums(Write(list.entries));
  FUZZ_CHECK(again.problem.empty());
  FUZZ_CHECK(SameEntries(again.entries, list.entries));
  return 0;
}
