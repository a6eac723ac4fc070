// How an event reads in the run's log and in the JSON report.
#pragma once

#include <string>
#include <string_view>

#include "events/Events.h"

// One line a person reads (no line end): the time (UTC), the process, the
// event and what it carries, every control byte written as \xNN.
// "2026-12-18T00:31:02Z 4711 command-ended install 3 status 1: cp a b"
std::string LogLine(const Event& event, long pid);

// One JSON object (no line end) with "v": 1, the event's name and what it
// carries; text that is not UTF-8 has U+FFFD for each bad byte.
std::string JsonLine(const Event& event);

// `text` as a JSON string, quotes included.
std::string JsonString(std::string_view text);
