// What the distribution check reports: one finding a line, in the form that
// editors and build logs understand ("file:line: error: words").
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum class Severity { Error, Warning };

// Where a finding stands in its file's report. A finding about a section or
// block header leads: the findings it causes (a section that seems missing,
// texts that seem to be lacking) follow it.
enum class Rank { Header, Other };

struct Finding {
  std::string file;      // the file's name inside the distribution
  std::size_t line = 0;  // 0 when the finding is about the file as a whole
  Severity severity = Severity::Error;
  std::string message;
  Rank rank = Rank::Other;

  friend bool operator==(const Finding&, const Finding&) = default;
};

// The findings of one check, in the order they were made, and the files it
// read. Of one file, kMaxPerFile of the installer's refusals, kMaxPerFile
// other errors and kMaxPerFile warnings are kept (so that warnings never hide
// an error, and other errors never hide why the installer would refuse the
// file); the rest are told by one last finding, "and N more findings of this
// file not shown" (an error when one of them is), so that no file, however
// made, fills memory with them.
class Findings {
 public:
  static constexpr std::size_t kMaxPerFile = 200;

  // The message is taken over, not copied, when the caller hands it on.
  void Error(const std::string& file, std::size_t line, std::string message, Rank rank = Rank::Other) {
    Add({file, line, Severity::Error, std::move(message), rank});
  }
  void Warning(const std::string& file, std::size_t line, std::string message, Rank rank = Rank::Other) {
    Add({file, line, Severity::Warning, std::move(message), rank});
  }
  // An error that says the installer itself refuses the file at `line`.
  void Refusal(const std::string& file, std::size_t line, std::string message) {
    Add({file, line, Severity::Error, std::move(message), Rank::Other}, true);
  }
  const std::vector<Finding>& List() const { return list_; }
  std::size_t Count(Severity severity) const;

  // Notes that `file` was read and checked.
  void Checked(const std::string& file) { checked_.insert(file); }
  std::size_t FilesChecked() const { return checked_.size(); }

  // A list that shows nothing itself but records what it is told, for
  // another list to Take: a part of the check done beside the others (on a
  // thread of its own) then reports as if it had been done after them. It
  // records as much as any list could show of each file; of the rest, only
  // how many of each kind there were, in their order.
  static Findings Recorder();
  // Makes here, in order, the findings that the Recorder `recorded` was
  // told, with the files it checked.
  void Take(const Findings& recorded);
  // Notes that a read of the file at `path` failed part way: what the check
  // says of it would be said of part of it. The first such path is kept.
  void ReadFailed(const std::string& path) {
    if (!read_failure_) read_failure_ = path;
  }
  // The path whose read failed first; when there is one, the check could
  // not run (dravik-check says "Error: cannot read <path>" alone).
  const std::optional<std::string>& ReadFailure() const { return read_failure_; }

 private:
  void Add(Finding finding, bool refusal = false);

  std::vector<Finding> list_;
  std::set<std::string> checked_;
  // A Recorder's record: findings as told, and runs of those past what a
  // list shows (`times` findings of the kind of `finding`, whose message is
  // never shown).
  struct Recorded {
    Finding finding;
    bool refusal = false;
    bool past = false;
    std::size_t times = 1;
  };
  bool recorder_ = false;
  std::vector<Recorded> recorded_;
  std::map<std::string, std::array<std::size_t, 3>> recordedKinds_;  // refusals, errors, warnings
  std::optional<std::string> read_failure_;
  struct Kept {
    std::size_t errors = 0;
    std::size_t warnings = 0;
    std::size_t refusals = 0;
    std::size_t hidden = 0;
    std::size_t tail = 0;  // index in list_ of the finding that tells of the hidden ones
  };
  std::map<std::string, Kept> kept_;
};

// The findings in the order of the report: file by file in the order first
// named; within a file, header findings first, then by line.
std::vector<Finding> InReportOrder(const std::vector<Finding>& findings);

// "file:line: error: message" (no ":line" for line 0), with the file name and
// the message made safe for a terminal (Escaped). With `colour` the severity
// is coloured for a terminal.
std::string FormatFinding(const Finding& finding, bool colour);

// "7 files checked: 2 errors, 1 warning"; "no errors, no warnings" when there
// are none.
std::string Summary(std::size_t filesChecked, const std::vector<Finding>& findings);

// `text` with every byte that could act on a terminal written as \xNN: C0
// controls, DEL, C1 controls (U+0080 to U+009F), the marks that turn the
// direction of text (U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) and
// bytes that are not UTF-8. With `backslashes` a backslash is written \\, so
// that no text reads like an escaped one.
std::string Escaped(std::string_view text, bool backslashes = false);

// `text` in double quotes, escaped as Escaped does, with '"' and '\' written
// \" and \\, cut after `limit` bytes with "...".
std::string Quoted(std::string_view text, std::size_t limit = 40);
