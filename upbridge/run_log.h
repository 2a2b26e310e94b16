// The bridge's log on stderr: each entry stamped with the local time and
// written in one piece, so that the runs of several nodes never mix.
#pragma once

#include <string>
#include <string_view>

// Writes "<YYYY-MM-DD HH:MM:SS> <text>" and a line end; `text` may hold
// more lines, which are indented under the first.
void LogLine(std::string_view text);

// `bytes` made safe for a log: control characters but tab shown as '?',
// CR dropped, and cut after `max` bytes.
std::string LogSafe(std::string_view bytes, size_t max = 16384);
