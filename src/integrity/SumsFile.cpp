#include "integrity/SumsFile.h"

#include <optional>

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The name as written after "\": "\\", "\n" and "\r" stand for a backslash,
// LF and CR; nothing when another byte follows a backslash.
std::optional<std::string> Unescape(std::string_view written) {
  std::string name;
  for (std::size_t at = 0; at < written.size(); ++at) {
    char c = written[at];
    if (c != '\\') {
      name.push_back(c);
      continue;
    }
    if (++at == written.size()) return std::nullopt;
    switch (written[at]) {
      case '\\':
        name.push_back('\\');
        break;
      case 'n':
        name.push_back('\n');
        break;
      case 'r':
        name.push_back('\r');
        break;
      default:
        return std::nullopt;
    }
  }
  return name;
}

// True when `name` could reach outside the directory it is relative to.
bool LeavesDirectory(std::string_view name) {
  if (name.front() == '/') return true;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// Reads one non-empty line; an empty problem means `entry` was filled.
std::string ReadSumLine(std::string_view line, SumsEntry& entry) {
  bool escaped = !line.empty() && line.front() == '\\';
  if (escaped) line.remove_prefix(1);
  constexpr std::size_t kDigits = 2 * std::tuple_size_v<decltype(entry.digest)>;
  const char* form = "not a line of the form \"<SHA-256 sum>  <file name>\"";
  if (line.size() < kDigits + 3) return form;
  for (std::size_t byte = 0; byte < entry.digest.size(); ++byte) {
    int high = HexValue(line[2 * byte]);
    int low = HexValue(line[2 * byte + 1]);
    if (high < 0 || low < 0) return form;
    entry.digest[byte] = static_cast<unsigned char>(high * 16 + low);
  }
  if (line[kDigits] != ' ' || (line[kDigits + 1] != ' ' && line[kDigits + 1] != '*')) return form;
  entry.binary = line[kDigits + 1] == '*';
  std::string_view written = line.substr(kDigits + 2);
  if (escaped) {
    std::optional<std::string> name = Unescape(written);
    if (!name) return "the file name holds a backslash that is not \"\\\\\", \"\\n\" or \"\\r\"";
    entry.name = *name;
  } else {
    entry.name = written;
  }
  if (entry.name.find('\0') != std::string::npos) return "the file name holds a NUL byte";
  if (LeavesDirectory(entry.name)) return "the file name leads out of the distribution's directory";
  return {};
}

}  // namespace

SumsList ParseSha256Sums(std::string_view content) {
  SumsList list;
  std::size_t number = 0;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    std::size_t next = end == std::string_view::npos ? content.size() : end + 1;
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = next;
    ++number;
    if (line.empty()) continue;
    SumsEntry entry;
    std::string problem = ReadSumLine(line, entry);
    if (!problem.empty()) return {{}, number, problem};
    list.entries.push_back(std::move(entry));
  }
  return list;
}
