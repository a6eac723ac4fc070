#include "check/Finding.h"

#include <algorithm>
#include <tuple>

#include "text/Utf8.h"

std::size_t Findings::Count(Severity severity) const {
  std::size_t count = 0;
  for (const Finding& finding : list_) count += finding.severity == severity;
  return count;
}

Findings Findings::Recorder() {
  Findings recorder;
  recorder.recorder_ = true;
  return recorder;
}

void Findings::Take(const Findings& recorded) {
  checked_.insert(recorded.checked_.begin(), recorded.checked_.end());
  // A read that failed beside the others counts as one here, after any
  // that failed before.
  if (recorded.read_failure_) ReadFailed(*recorded.read_failure_);
  for (const Recorded& entry : recorded.recorded_) {
    for (std::size_t i = 0; i < entry.times; ++i) Add(entry.finding, entry.refusal);
  }
}

void Findings::Add(Finding finding, bool refusal) {
  if (recorder_) {
    // Past the first kMaxPerFile of a kind, a file's findings of that kind
    // are hidden in any list that takes these: what they say is not kept.
    std::size_t& told = recordedKinds_[finding.file][refusal                               ? 0
                                                     : finding.severity == Severity::Error ? 1
                                                                                           : 2];
    if (++told <= kMaxPerFile) {
      recorded_.push_back({std::move(finding), refusal, false, 1});
      return;
    }
    if (!recorded_.empty()) {
      Recorded& last = recorded_.back();
      if (last.past && last.refusal == refusal && last.finding.severity == finding.severity &&
          last.finding.file == finding.file) {
        ++last.times;
        return;
      }
    }
    finding.message.clear();
    recorded_.push_back({std::move(finding), refusal, true, 1});
    return;
  }
  Kept& kept = kept_[finding.file];
  // Refusals, other errors and warnings are bounded apart: however many
  // warnings and other errors a file makes, why the installer would refuse
  // it is shown.
  std::size_t& count = refusal ? kept.refusals
                       : finding.severity == Severity::Error ? kept.errors
                                                             : kept.warnings;
  if (count < kMaxPerFile) {
    ++count;
    list_.push_back(std::move(finding));
    return;
  }
  if (kept.hidden++ == 0) {
    kept.tail = list_.size();
    list_.push_back({finding.file, static_cast<std::size_t>(-1), Severity::Warning, "", Rank::Other});
  }
  Finding& tail = list_[kept.tail];
  if (finding.severity == Severity::Error) tail.severity = Severity::Error;
  tail.message = "and " + std::to_string(kept.hidden) + " more findings in this file, not shown";
}

std::vector<Finding> InReportOrder(const std::vector<Finding>& findings) {
  std::vector<std::string> files;
  for (const Finding& finding : findings) {
    if (std::find(files.begin(), files.end(), finding.file) == files.end()) files.push_back(finding.file);
  }
  auto key = [&files](const Finding& finding) {
    return std::make_tuple(std::find(files.begin(), files.end(), finding.file) - files.begin(),
                           finding.rank, finding.line);
  };
  std::vector<Finding> sorted = findings;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&key](const Finding& a, const Finding& b) { return key(a) < key(b); });
  return sorted;
}

std::string FormatFinding(const Finding& finding, bool colour) {
  std::string text = Escaped(finding.file, true);
  // The finding that tells of hidden ones comes last and names no line.
  if (finding.line > 0 && finding.line != static_cast<std::size_t>(-1)) {
    text += ":" + std::to_string(finding.line);
  }
  text += ": ";
  const char* word = finding.severity == Severity::Error ? "error" : "warning";
  if (colour) {
    text += finding.severity == Severity::Error ? "\x1b[1;31m" : "\x1b[1;35m";
    text += word;
    text += "\x1b[0m";
  } else {
    text += word;
  }
  return text + ": " + Escaped(finding.message);
}

namespace {

std::string Counted(std::size_t count, const char* one, const char* many) {
  if (count == 0) return std::string("no ") + many;
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Whether the sequence of `length` bytes at `at` (well-formed UTF-8) could
// act on a terminal or change how the line reads.
bool ActsOnTerminal(std::string_view text, std::size_t at, std::size_t length) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  if (length == 1) return byte(0) < 0x20 || byte(0) == 0x7f;
  if (length == 2) return byte(0) == 0xc2 && byte(1) < 0xa0;  // U+0080..U+009F
  if (length == 3 && byte(0) == 0xe2 && byte(1) == 0x80) {
    return byte(2) == 0x8e || byte(2) == 0x8f || (byte(2) >= 0xaa && byte(2) <= 0xae);
  }
  if (length == 3 && byte(0) == 0xe2 && byte(1) == 0x81) return byte(2) >= 0xa6 && byte(2) <= 0xa9;
  return false;
}

void AppendHex(std::string& out, std::string_view text, std::size_t at, std::size_t length) {
  static const char kHex[] = "0123456789abcdef";
  for (std::size_t i = at; i < at + length; ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
}

// Escaped, with `special` also written with a backslash; cut after `limit`
// bytes of `text` with "...".
std::string Escape(std::string_view text, std::string_view special, std::size_t limit) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    if (at >= limit) {
      out += "...";
      break;
    }
    std::size_t length = Utf8SequenceLength(text, at);
    if (length == 0) {
      AppendHex(out, text, at, 1);
      ++at;
      continue;
    }
    if (ActsOnTerminal(text, at, length)) {
      AppendHex(out, text, at, length);
    } else {
      if (length == 1 && special.find(text[at]) != std::string_view::npos) out += '\\';
      out.append(text, at, length);
    }
    at += length;
  }
  return out;
}

}  // namespace

std::string Summary(std::size_t filesChecked, const std::vector<Finding>& findings) {
  std::size_t errors = 0, warnings = 0;
  for (const Finding& finding : findings) (finding.severity == Severity::Error ? errors : warnings) += 1;
  return std::to_string(filesChecked) + (filesChecked == 1 ? " file" : " files") + " checked: " +
         Counted(errors, "error", "errors") + ", " + Counted(warnings, "warning", "warnings");
}

std::string Escaped(std::string_view text, bool backslashes) {
  return Escape(text, backslashes ? "\\" : "", std::string_view::npos);
}

std::string Quoted(std::string_view text, std::size_t limit) {
  return "\"" + Escape(text, "\"\\", limit) + "\"";
}
