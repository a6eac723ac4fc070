// What the distribution check reports: one finding a line, in the form that
// editors and build logs understand ("file:line: error: words").
#pragma once

#include <cstddef>
#include <string>
#include <vector>

enum class Severity { Error, Warning };

struct Finding {
  std::string file;      // the file's name inside the distribution
  std::size_t line = 0;  // 0 when the finding is about the file as a whole
  Severity severity = Severity::Error;
  std::string message;

  friend bool operator==(const Finding&, const Finding&) = default;
};

// The findings of one check, in the order they were made.
class Findings {
 public:
  void Error(const std::string& file, std::size_t line, const std::string& message) {
    list_.push_back({file, line, Severity::Error, message});
  }
  void Warning(const std::string& file, std::size_t line, const std::string& message) {
    list_.push_back({file, line, Severity::Warning, message});
  }
  const std::vector<Finding>& List() const { return list_; }
  std::size_t Count(Severity severity) const;

 private:
  std::vector<Finding> list_;
};

// "file:line: error: message" (no ":line" for line 0). With `colour` the
// severity is coloured for a terminal.
std::string FormatFinding(const Finding& finding, bool colour);

// "2 errors, 3 warnings in 4 files": the files are those with a finding.
std::string Summary(const std::vector<Finding>& findings);

// `text` in double quotes, with control bytes and bytes that are not UTF-8
// written as \xNN, cut after `limit` bytes with "...".
std::string Quoted(const std::string& text, std::size_t limit = 40);
