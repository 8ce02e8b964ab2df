// Where an export may be written: never over the record file in use or a file another copy holds,
// never over anything but a regular file, and a name without a suffix gets one.
#pragma once

#include <optional>
#include <string>

// The chosen name with ".csv" added when its last part has no suffix.
std::string csvPath(const std::string& Chosen);

// True when Path names anything at all, a link leading nowhere included.
bool fileExists(const std::string& Path);

// Why Path must not be replaced (GBK), or nothing. RecordFile is the record file the readings
// are written to (empty for none); it is recognised by its device and inode, whatever the name.
std::optional<std::string> exportRefusal(const std::string& Path, const std::string& RecordFile);
