// The sealing state kept on the machine: the key of one epoch, its number, and the clock the
// epochs follow (the first epoch's start and the epoch's length). K_0 itself is never kept: the
// key of epoch e is K_0 hashed e times, and each step overwrites the key before it, so the
// machine holds nothing that seals an epoch before the stored one.
//
// The stored epoch stays at the oldest epoch that still has lines to seal (a run stopped by a
// kill leaves its last epoch's lines for the next start), and otherwise follows the clock.
//
// The file has two fixed slots. A step writes the new key into the other slot and syncs it, then
// overwrites the old slot with zeros and syncs again: a stop at any instant leaves at least one
// whole slot, and the next opening wipes an old one left behind.
#pragma once

#include "digest.h"
#include "epoch_key.h"

#include <cstdint>
#include <optional>
#include <string>

class SealKey {
public:
    // Creates the file (0600), refusing one that exists: a second K_0 would silently part the
    // seals from the key the quality unit keeps.
    static bool setUp(const std::string& Path, const Digest& Key0, const EpochClock& Clock,
                      std::string& Reason);
    // Nothing, with Reason empty, when no keys are set up; nothing with a Reason when the file
    // cannot be used (keys of the older form, whose epochs do not follow the clock, included).
    // Copies of the program may each have it open.
    static std::optional<SealKey> open(const std::string& Path, std::string& Reason);

    SealKey(SealKey&& Other) noexcept;
    SealKey& operator=(SealKey&&) = delete;
    SealKey(const SealKey&) = delete;
    ~SealKey();

    // The stored state when last read.
    std::uint64_t epoch() const { return epochNumber; }
    const EpochClock& clock() const { return epochs; }
    const Digest& key() const { return current; }

    // Moves the stored key forward to Epoch, with the file locked and its state read afresh
    // (another copy may have moved it already); never backwards. The key before is gone from
    // the file once this returns true.
    bool moveTo(std::uint64_t Epoch, std::string& Reason);

private:
    bool readState(std::string& Reason);
    SealKey(int Descriptor);
    int descriptor;
    std::uint64_t epochNumber = 0;
    std::size_t slotInUse = 0;
    EpochClock epochs;
    Digest current{};
};

std::string sealKeyPath(const std::string& StateFolder);
