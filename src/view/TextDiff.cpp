#include "view/TextDiff.h"

#include <cstdint>
#include <vector>

namespace {

constexpr std::size_t kContext = 3;
constexpr std::size_t kMaxLinesForMatching = 4000;

struct Line {
  std::string text;      // without its line feed
  bool newline = true;   // ends with a line feed
};

std::vector<Line> SplitLines(const std::string& text) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back({text.substr(start), false});
      break;
    }
    lines.push_back({text.substr(start, end - start), true});
    start = end + 1;
  }
  return lines;
}

bool operator==(const Line& a, const Line& b) { return a.text == b.text && a.newline == b.newline; }

// One step of the edit script: ' ' kept, '-' removed, '+' added.
struct Step {
  char op;
  std::size_t before;  // index in the old lines (for ' ' and '-')
  std::size_t after;   // index in the new lines (for ' ' and '+')
};

// The edit script from a longest common subsequence table.
std::vector<Step> EditScript(const std::vector<Line>& a, const std::vector<Line>& b) {
  std::vector<Step> steps;
  const std::size_t n = a.size(), m = b.size();
  if (n > kMaxLinesForMatching || m > kMaxLinesForMatching) {
    for (std::size_t i = 0; i < n; ++i) steps.push_back({'-', i, 0});
    for (std::size_t j = 0; j < m; ++j) steps.push_back({'+', n, j});
    return steps;
  }
  // length[i][j]: longest common subsequence of a[i..] and b[j..].
  std::vector<std::uint16_t> length((n + 1) * (m + 1), 0);
  auto at = [&](std::size_t i, std::size_t j) -> std::uint16_t& { return length[i * (m + 1) + j]; };
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      at(i, j) = a[i] == b[j] ? static_cast<std::uint16_t>(at(i + 1, j + 1) + 1)
                              : std::max(at(i + 1, j), at(i, j + 1));
    }
  }
  std::size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && a[i] == b[j]) {
      steps.push_back({' ', i++, j++});
    } else if (i < n && (j == m || at(i + 1, j) >= at(i, j + 1))) {
      steps.push_back({'-', i++, j});
    } else {
      steps.push_back({'+', i, j++});
    }
  }
  return steps;
}

std::string Range(std::size_t start, std::size_t count) {
  // Line numbers count from 1; an empty range names the line before it.
  std::size_t first = count == 0 ? start : start + 1;
  return count == 1 ? std::to_string(first) : std::to_string(first) + "," + std::to_string(count);
}

void AppendLine(std::string& out, char op, const Line& line) {
  out += op;
  out += line.text;
  out += '\n';
  if (!line.newline) out += "\\ No newline at end of file\n";
}

}  // namespace

std::string UnifiedDiff(const std::string& before, const std::string& after,
                        const std::string& beforeName, const std::string& afterName) {
  std::vector<Line> a = SplitLines(before), b = SplitLines(after);
  std::vector<Step> steps = EditScript(a, b);
  std::string out;
  std::size_t k = 0;
  while (k < steps.size()) {
    // Find the next change, then the end of the hunk: a run of more than
    // twice the context of kept lines, or the end.
    while (k < steps.size() && steps[k].op == ' ') ++k;
    if (k == steps.size()) break;
    std::size_t start = k >= kContext ? k - kContext : 0;
    std::size_t end = k;
    while (end < steps.size()) {
      std::size_t kept = 0;
      while (end + kept < steps.size() && steps[end + kept].op == ' ') ++kept;
      if (end + kept == steps.size() || kept > 2 * kContext) {
        end += std::min(kept, kContext);
        break;
      }
      end += kept;
      while (end < steps.size() && steps[end].op != ' ') ++end;
    }
    std::size_t beforeCount = 0, afterCount = 0;
    for (std::size_t s = start; s < end; ++s) {
      if (steps[s].op != '+') ++beforeCount;
      if (steps[s].op != '-') ++afterCount;
    }
    if (out.empty()) out = "--- " + beforeName + "\n+++ " + afterName + "\n";
    out += "@@ -" + Range(steps[start].before, beforeCount) + " +" + Range(steps[start].after, afterCount) +
           " @@\n";
    for (std::size_t s = start; s < end; ++s) {
      const Step& step = steps[s];
      AppendLine(out, step.op, step.op == '+' ? b[step.after] : a[step.before]);
    }
    k = end;
  }
  return out;
}
