#include "events/EventText.h"

#include <cstdio>
#include <ctime>

namespace {

std::string Time(const struct timespec& when, bool milliseconds) {
  struct tm utc {};
  ::gmtime_r(&when.tv_sec, &utc);
  char text[40];
  std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::string time(text, length);
  if (milliseconds) {
    std::snprintf(text, sizeof text, ".%03ld", when.tv_nsec / 1000000);
    time += text;
  }
  return time + "Z";
}

// The length of the well-formed UTF-8 sequence at `at`, or 0.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  unsigned char first = byte(0);
  std::size_t length = first < 0x80 ? 1 : first >= 0xc2 && first <= 0xdf ? 2 : first >= 0xe0 && first <= 0xef ? 3
                                          : first >= 0xf0 && first <= 0xf4 ? 4 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return 0;
  }
  // No overlong forms, no surrogates, nothing past U+10FFFF.
  if (first == 0xe0 && byte(1) < 0xa0) return 0;
  if (first == 0xed && byte(1) >= 0xa0) return 0;
  if (first == 0xf0 && byte(1) < 0x90) return 0;
  if (first == 0xf4 && byte(1) >= 0x90) return 0;
  return length;
}

// The name under which an event's text stands in the report.
const char* TextName(EventKind kind) {
  switch (kind) {
    case EventKind::RunStarted: return "mode";
    case EventKind::CommandStarted:
    case EventKind::CommandEnded: return "command";
    case EventKind::Commit: return "result";
    default: return nullptr;
  }
}

bool HasIndex(EventKind kind) { return kind == EventKind::CommandStarted || kind == EventKind::CommandEnded; }
bool HasStatus(EventKind kind) {
  return kind == EventKind::CommandEnded || kind == EventKind::Outcome || kind == EventKind::ListEnded;
}

std::string Printable(std::string_view text) {
  std::string shown;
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

}  // namespace

std::string JsonString(std::string_view text) {
  std::string json = "\"";
  for (std::size_t at = 0; at < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[at]);
    std::size_t length = Utf8Length(text, at);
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
  for (const auto& [name, value] : event.details) line += " " + name + "=" + Printable(value);
  if (!event.text.empty()) line += ": " + Printable(event.text);
  return line;
}

std::string JsonLine(const Event& event) {
  std::string json = "{\"v\":1,\"time\":" + JsonString(Time(event.when, true)) +
                     ",\"event\":" + JsonString(EventKindName(event.kind));
  if (!event.list.empty()) json += ",\"list\":" + JsonString(event.list);
  if (HasIndex(event.kind)) json += ",\"index\":" + std::to_string(event.index);
  if (const char* name = TextName(event.kind)) json += ",\"" + std::string(name) + "\":" + JsonString(event.text);
  if (HasStatus(event.kind)) json += ",\"status\":" + std::to_string(event.status);
  for (const auto& [name, value] : event.details) json += "," + JsonString(name) + ":" + JsonString(value);
  return json + "}";
}
