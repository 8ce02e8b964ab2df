// Times as ISO 8601 texts, for files and messages that other programs read.
#pragma once

#include <cstdint>
#include <string>

// 2026-12-12T09:03:07.123+08:00: milliseconds since the epoch in the machine's time zone, with
// its offset from UTC; "." whatever the locale.
std::string isoLocalTime(std::int64_t TimeMs);
