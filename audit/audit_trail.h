// The audit trail: <folder>/<yyyy-mm>.log (UTC months), one JSON object per line. Each line
// carries the SHA-256 of the line before it ("prev"; the first line of the first month has
// zeros), its number in its month, the time, the user and the host; seals are lines of their own.
// Seals follow the epochs: before an entry of a new epoch goes in, the entries of the epoch before
// are sealed with that epoch's key, so the unsealed end of the trail never spans two epochs.
// A line that cannot be written (a full disk) is not lost track of: the next line that can be is
// preceded by a "gap" entry saying since when and how many entries are missing.
#pragma once

#include "digest.h"
#include "epoch_key.h"
#include "json_text.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class AuditTrail {
public:
    explicit AuditTrail(std::string Folder);
    ~AuditTrail();
    AuditTrail(const AuditTrail&) = delete;
    AuditTrail& operator=(const AuditTrail&) = delete;

    // Event and its members (after the common ones). False when it could not be written; the
    // gap is then entered before the next line that can be.
    bool write(const std::string& Event, const JsonMembers& Members,
               std::chrono::system_clock::time_point Now);
    // From now on entries are sealed, with keys from Keys.
    void sealWith(const EpochClock& Clock, EpochKeySource Keys);
    // Seals the entries not yet sealed, in their epoch; with nothing to seal, a seal for the
    // epoch Ending (one just over) still goes in, so that every epoch a run spans has one.
    bool seal(std::optional<std::uint64_t> Ending, std::chrono::system_clock::time_point Now);

    // Why the last write failed (UTF-8); empty after one that succeeded.
    const std::string& problem() const { return lastProblem; }
    // The event of the trail's last line up to Now's month, "" when there is none.
    std::string lastEventOnDisk(std::chrono::system_clock::time_point Now);

private:
    bool openMonth(const std::string& Month, std::string& Reason);
    bool catchUp(std::string& Reason);
    // Members are made once the trail's end is known, under the lock: a seal covers that end.
    bool writeLine(const std::string& Event, const std::function<JsonMembers()>& Members,
                   std::chrono::system_clock::time_point Now, std::string& Reason);
    // Under the lock, the trail caught up: a seal of Epoch over every line before it.
    bool writeSeal(std::uint64_t Epoch, std::chrono::system_clock::time_point Now,
                   std::string& Reason);

    std::string folder;
    std::string month;
    int descriptor = -1;
    std::uint64_t end = 0;
    std::uint64_t number = 0; // of the last line in the open month
    Digest last{};            // its hash
    std::string lastEvent;
    std::int64_t lastTime = 0;
    std::optional<EpochClock> clock;
    EpochKeySource keys;
    // Whether the fields above are what the file held at its end the last time it was looked at.
    bool known = false;
    std::string lastProblem;
    // Since when lines could not be written, and how many.
    std::string gapFrom;
    std::uint64_t gapLines = 0;
};

std::string monthOf(std::chrono::system_clock::time_point Time);
// The month files of a trail folder (yyyy-mm.log), oldest first.
std::vector<std::string> trailMonthFiles(const std::string& Folder);
// The field's value in a trail line as this program writes it: "key":"value" or "key":number.
std::string trailField(std::string_view Line, std::string_view Key);
// A seal line's MAC is its last member; what it covers is the line without it. Nothing when the
// line does not end so.
std::optional<std::pair<std::string, Digest>> trailSealParts(std::string_view Line);
// The MAC of a trail seal line of the current form, over everything in it but the MAC.
Digest trailSealMac(const Digest& Key, std::string_view Body);
