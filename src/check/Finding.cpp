#include "check/Finding.h"

#include <set>

#include "check/Utf8.h"

std::size_t Findings::Count(Severity severity) const {
  std::size_t count = 0;
  for (const Finding& finding : list_) count += finding.severity == severity;
  return count;
}

std::string FormatFinding(const Finding& finding, bool colour) {
  std::string text = finding.file;
  if (finding.line > 0) text += ":" + std::to_string(finding.line);
  text += ": ";
  const char* word = finding.severity == Severity::Error ? "error" : "warning";
  if (colour) {
    text += finding.severity == Severity::Error ? "\x1b[1;31m" : "\x1b[1;35m";
    text += word;
    text += "\x1b[0m";
  } else {
    text += word;
  }
  return text + ": " + finding.message;
}

namespace {

std::string Counted(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string Summary(const std::vector<Finding>& findings) {
  std::size_t errors = 0, warnings = 0;
  std::set<std::string> files;
  for (const Finding& finding : findings) {
    (finding.severity == Severity::Error ? errors : warnings) += 1;
    files.insert(finding.file);
  }
  return Counted(errors, "error", "errors") + ", " + Counted(warnings, "warning", "warnings") +
         " in " + Counted(files.size(), "file", "files");
}

std::string Quoted(const std::string& text, std::size_t limit) {
  std::string quoted = "\"";
  std::size_t at = 0;
  while (at < text.size()) {
    if (at >= limit) {
      quoted += "...";
      break;
    }
    std::size_t length = Utf8SequenceLength(text, at);
    auto byte = static_cast<unsigned char>(text[at]);
    if (length == 0 || byte < 0x20 || byte == 0x7f) {
      static const char kHex[] = "0123456789abcdef";
      quoted += "\\x";
      quoted += kHex[byte >> 4];
      quoted += kHex[byte & 15];
      ++at;
    } else {
      if (byte == '"' || byte == '\\') quoted += '\\';
      quoted.append(text, at, length);
      at += length;
    }
  }
  return quoted + "\"";
}
