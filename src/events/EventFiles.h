// The files events are written to: the run's log and the report.
#pragma once

#include <memory>
#include <string>

#include "events/Events.h"

// Where every run as root appends its events, for a person to read.
inline constexpr const char* kRunLogPath = "/var/log/dravik-setup.log";

// A sink that appends each event as one line (EventText.h LogLine) to the
// log at `path`, created with mode 0600. The log is used only when it is a
// regular file of root's with one name that no other user can write; else
// nullptr, and `problem` says why.
std::unique_ptr<EventSink> OpenRunLog(const std::string& path, std::string& problem);

// A sink that writes each event as one JSON line (EventText.h JsonLine) to
// the file at `path`, which it creates (0600) or empties (or, with
// `addTo`, appends to). A link, a file of another user or one with other
// names is not written to: nullptr, and `problem` says why.
std::unique_ptr<EventSink> OpenJsonReport(const std::string& path, std::string& problem, bool addTo = false);

// A sink that writes each event as one JSON line to `fd`, which it owns
// (the standard output that --report=json keeps for the report).
std::unique_ptr<EventSink> JsonReportOn(int fd);
