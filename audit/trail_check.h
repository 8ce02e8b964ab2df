// Checking the audit trail's month files: the hash carried from line to line and file to file,
// the line numbers, and the seals (with K_0).
#pragma once

#include "digest.h"

#include <optional>
#include <string>

struct TrailVerdict {
    bool intact = false;
    // False when the folder cannot be read at all.
    bool checked = true;
    std::string text; // UTF-8
    int exitStatus() const { return !checked ? 2 : intact ? 0 : 1; }
};

TrailVerdict checkTrail(const std::string& Folder, const std::optional<Digest>& Key0);
