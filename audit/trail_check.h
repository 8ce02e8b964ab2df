// Checking the audit trail's month files: the hash carried from line to line and file to file,
// the line numbers, and the seals (with K_0): each entry first sealed in its own epoch, the
// unsealed end within one epoch, and, given the epoch the machine's key has reached, nothing
// before it left unsealed or cut off.
#pragma once

#include "digest.h"
#include "epoch_key.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct TrailVerdict {
    bool intact = false;
    // False when the folder cannot be read at all.
    bool checked = true;
    std::string text; // UTF-8
    int exitStatus() const { return !checked ? 2 : intact ? 0 : 1; }
};

struct TrailCheckOptions {
    std::optional<VerificationKey> key;
    // The epoch the machine's sealing state has reached (read off the machine): the program
    // seals the trail in an epoch before the key moves to it, so the trail reaches at least
    // that far.
    std::optional<std::uint64_t> keyEpoch;
    // Each whole line of the trail, in order, as it is checked.
    std::function<void(std::string_view Line)> eachLine;
};

TrailVerdict checkTrail(const std::string& Folder, const TrailCheckOptions& Options = {});
