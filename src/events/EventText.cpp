/*
 * Turns one Event into text, either as a log entry for people or as a JSON object for programs.
 * Both forms take the time, index and status from the same helpers, so they agree on which kinds
 * carry which field. They differ in escaping: the log passes free text through Printable, the
 * report through JsonString. Nothing here keeps state, and the caller adds the final line end.
 */
#include "events/EventText.h"

#include <cstdio>

#include "text/Utf8.h"

namespace {

// The time in UTC, "2026-12-18T00:31:02Z" (with milliseconds, ".250"
// before the Z). Reckoned here: the C library's conversions read the time
// zone that TZ names, and the caller's TZ may name a file of a user's (a
// FIFO that would keep root's process waiting).
std::string Time(const struct timespec& when, bool milliseconds) {
  long long days = when.tv_sec / 86400, seconds = when.tv_sec % 86400;
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder: -1 becomes
  // second 86399 of day -1.
  if (seconds < 0) seconds += 86400, --days;
  // Days since 1970-01-01 to a civil date (proleptic Gregorian calendar).
  days += 719468;
  // An era is 400 years, or 146097 days. The subtraction makes the division round down for
  // negative days too.
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long dayOfEra = days - era * 146097;
  // The corrections take out the leap days before dividing by 365. On the era's last day, 146096 -
  // 100 + 4 - 1 = 145999 gives year 399, where plain division would give 400.
  const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Years are counted from 1 March here, which puts the leap day last, and `shifted` is the month
  // with March as 0. For 2000-02-29, dayOfYear is 365, so shifted is 1827 / 153 = 11, the day 365
  // - 337 + 1 = 29 and the month 2.
  const long long shifted = (5 * dayOfYear + 2) / 153;
  const long long day = dayOfYear - (153 * shifted + 2) / 5 + 1;
  const long long month = shifted < 10 ? shifted + 3 : shifted - 9;
  // January and February still belong to the year that began the March before, hence the added
  // one.
  const long long year = yearOfEra + era * 400 + (month <= 2);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", year, month, day, seconds / 3600,
                seconds / 60 % 60, seconds % 60);
  std::string time = text;
  if (milliseconds) {
    // Cut, not rounded, so the fraction never reaches 1000.
    std::snprintf(text, sizeof text, ".%03ld", when.tv_nsec / 1000000);
    time += text;
  }
  return time + "Z";
}

// The name under which an event's text stands in the report.
const char* TextName(EventKind kind) {
  switch (kind) {
    case EventKind::RunStarted: return "mode";
    case EventKind::CommandStarted:
    case EventKind::CommandEnded: return "command";
    case EventKind::Commit: return "result";
    case EventKind::Outcome: return "reason";
    case EventKind::Prerequisite: return "name";
    case EventKind::Question: return "question";
    // Without a name here, JsonLine leaves the event's text out, while LogLine still shows it.
    default: return nullptr;
  }
}

bool HasIndex(EventKind kind) { return kind == EventKind::CommandStarted || kind == EventKind::CommandEnded; }
bool HasStatus(EventKind kind) {
  return kind == EventKind::CommandEnded || kind == EventKind::Outcome || kind == EventKind::ListEnded;
}

std::string Printable(std::string_view text) {
  std::string shown;
  // Unsigned, so that bytes from 0x80 up do not compare as negative and UTF-8 text passes
  // unchanged. The backslash is escaped too, which keeps a literal \x0a in a text distinct from an
  // escaped line end.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      shown += escaped;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

std::string Octal(unsigned mode) {
  char text[16];
  // The mask drops the file type bits: 0100755 reads 0755, and 04755 keeps its set-user-id bit as
  // 4755.
  std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

std::string JsonChange(const ChangedEntry& entry) {
  std::string json = "{\"path\":" + JsonString(entry.path) + ",\"change\":" + JsonString(entry.change) +
                     ",\"kind\":" + JsonString(entry.kind) + ",\"mode\":" + JsonString(Octal(entry.mode)) +
                     ",\"owner\":" + JsonString(entry.owner) + ",\"differences\":[";
  for (std::size_t i = 0; i < entry.differences.size(); ++i) {
    json += (i == 0 ? "" : ",") + JsonString(entry.differences[i]);
  }
  return json + "]}";
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string json = "\"";
  for (std::size_t at = 0; at < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[at]);
    std::size_t length = Utf8SequenceLength(text, at);
    // Only one byte is skipped, so reading resumes at the very next one: the two bytes c0 af give
    // two replacement characters.
    if (length == 0) {
      json += "\\ufffd";
      ++at;
      continue;
    }
    if (c == '"' || c == '\\') {
      json += '\\';
      json += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      json += escaped;
    } else {
      json.append(text.substr(at, length));
    }
    at += length;
  }
  return json + "\"";
}

std::string LogLine(const Event& event, long pid) {
  std::string line = Time(event.when, false) + " " + std::to_string(pid) + " " + EventKindName(event.kind);
  if (!event.list.empty()) line += " " + Printable(event.list);
  if (HasIndex(event.kind)) line += " " + std::to_string(event.index);
  if (HasStatus(event.kind)) line += " status " + std::to_string(event.status);
  // A view into the event's own details, which outlive this call; the loop below must bind by
  // reference for it to stay valid.
  std::string_view output;  // a command's, on lines of its own below
  for (const auto& [name, value] : event.details) {
    if (name == "output") {
      output = value;
    } else {
      line += " " + name + "=" + Printable(value);
    }
  }
  // A count of 0 says that nothing changed; no count says that the changes are not known.
  if (event.changesKnown) line += " changes=" + std::to_string(event.changes.size());
  if (!event.text.empty()) line += ": " + Printable(event.text);
  while (!output.empty()) {
    std::size_t end = output.find('\n');
    line += "\n  > " + Printable(output.substr(0, end));
    // Dropping the line end with its line means a final one adds no empty line: "a\nb\n" gives two
    // lines, as "a\nb" does.
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
  }
  // The entries, one a line below the event's.
  for (const ChangedEntry& entry : event.changes) {
    line += "\n  " + entry.change + " " + Printable(entry.path) + " (" + entry.kind + ", " + Octal(entry.mode) +
            ", " + Printable(entry.owner) + ")";
    for (std::size_t i = 0; i < entry.differences.size(); ++i) {
      line += (i == 0 ? ": " : ", ") + Printable(entry.differences[i]);
    }
  }
  return line;
}

std::string JsonLine(const Event& event) {
  std::string json = "{\"v\":1,\"time\":" + JsonString(Time(event.when, true)) +
                     ",\"event\":" + JsonString(EventKindName(event.kind));
  if (!event.list.empty()) json += ",\"list\":" + JsonString(event.list);
  if (HasIndex(event.kind)) json += ",\"index\":" + std::to_string(event.index);
  if (const char* name = TextName(event.kind)) json += ",\"" + std::string(name) + "\":" + JsonString(event.text);
  if (HasStatus(event.kind)) json += ",\"status\":" + std::to_string(event.status);
  // Names go in as they come, so a detail must not be called like a field written above, or the
  // object would hold that key twice.
  for (const auto& [name, value] : event.details) json += "," + JsonString(name) + ":" + JsonString(value);
  if (event.changesKnown) {
    json += ",\"changes\":[";
    for (std::size_t i = 0; i < event.changes.size(); ++i) json += (i == 0 ? "" : ",") + JsonChange(event.changes[i]);
    json += "]";
  }
  return json + "}";
}
