// The sealing state kept on the machine: the current epoch's key, the epoch's number and when it
// began. K_0 itself is never kept: the key of epoch e is K_0 hashed e times, and each step
// overwrites the key before it, so the machine holds nothing that seals an epoch gone by.
//
// The file has two fixed slots. A step writes the new key into the other slot and syncs it, then
// overwrites the old slot with zeros and syncs again: a stop at any instant leaves at least one
// whole slot, and the next opening wipes an old one left behind.
#pragma once

#include "digest.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class SealKey {
public:
    // Creates the file (0600), refusing one that exists: a second K_0 would silently part the
    // seals from the key the quality unit keeps.
    static bool setUp(const std::string& Path, const Digest& Key0, std::int64_t Now,
                      std::string& Reason);
    // Nothing, with Reason empty, when no keys are set up; nothing with a Reason when the file
    // cannot be used. Copies of the program may each have it open.
    static std::optional<SealKey> open(const std::string& Path, std::string& Reason);

    SealKey(SealKey&& Other) noexcept;
    SealKey& operator=(SealKey&&) = delete;
    SealKey(const SealKey&) = delete;
    ~SealKey();

    std::uint64_t epoch() const { return epochNumber; }
    std::int64_t epochStart() const { return start; }
    const Digest& key() const { return current; }

    // The next epoch's key replaces this one, durably; the old one is gone from the file.
    bool advance(std::int64_t Now, std::string& Reason);

    // One whole step, with the file locked throughout: the state is read afresh (another copy of
    // the program may have stepped it), Seal is given the epoch and its key, then the key is
    // replaced. False, without sealing, when the state cannot be read.
    bool sealWith(const std::function<void(std::uint64_t Epoch, const Digest& Key)>& Seal,
                  std::int64_t Now, std::string& Reason);

private:
    bool readState(std::string& Reason);
    SealKey(int Descriptor, std::uint64_t Epoch, std::int64_t Start, const Digest& Key);
    int descriptor;
    std::uint64_t epochNumber;
    std::int64_t start;
    Digest current;
};

std::string sealKeyPath(const std::string& StateFolder);
