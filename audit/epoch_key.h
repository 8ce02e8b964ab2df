// Epochs that follow the clock, and the one way an epoch's key is had from K_0: SHA-256 hashed
// forward once per epoch. Whoever holds epoch e's key can make every later one, never an earlier.
#pragma once

#include "digest.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Epoch e covers [start + e * seconds, start + (e + 1) * seconds), in Unix seconds.
struct EpochClock {
    std::int64_t start = 0;
    std::int64_t seconds = 0;

    // Nothing before the first epoch.
    std::optional<std::uint64_t> epochOf(std::int64_t Time) const;
    std::int64_t startOf(std::uint64_t Epoch) const;
    std::int64_t endOf(std::uint64_t Epoch) const { return startOf(Epoch + 1); }
};

inline constexpr std::uint64_t MaxEpoch = 10'000'000;
inline constexpr std::int64_t MaxEpochSeconds = 7 * 24 * 3600;

// One step forward.
Digest nextEpochKey(const Digest& Key);
// The key of epoch To from the key of epoch From; nothing backwards or beyond MaxEpoch.
std::optional<Digest> keyForward(const Digest& Key, std::uint64_t From, std::uint64_t To);
inline std::optional<Digest> epochKey(const Digest& Key0, std::uint64_t Epoch) {
    return keyForward(Key0, 0, Epoch);
}

// The key to seal lines of an epoch with, and its epoch: that epoch's own, or when it is gone the
// oldest there is (the verifier then names those lines as dated before their seal's epoch).
using SealingKey = std::optional<std::pair<std::uint64_t, Digest>>;
using EpochKeySource = std::function<SealingKey(std::uint64_t Epoch)>;
// From the key of epoch From.
SealingKey sealingKeyFrom(const Digest& Key, std::uint64_t From, std::uint64_t Epoch);

// What the quality unit keeps: K_0 and, for keys tied to the clock, the first epoch's start and
// the epoch's length, as "K0hex/start/seconds". 64 hex digits alone are keys of the older form,
// whose epochs only count seals.
struct VerificationKey {
    Digest key0{};
    std::optional<EpochClock> clock;
};

std::optional<VerificationKey> parseVerificationKey(std::string_view Text);
std::string verificationKeyText(const Digest& Key0, const EpochClock& Clock);

// Caches the last key worked out, so that seals in order cost one hash per epoch between them.
class EpochKeys {
public:
    explicit EpochKeys(const Digest& Key0) : key(Key0) {}
    ~EpochKeys() { wipe(key); }
    EpochKeys(const EpochKeys&) = delete;
    EpochKeys& operator=(const EpochKeys&) = delete;
    std::optional<Digest> of(std::uint64_t Epoch);

private:
    Digest key;
    Digest zero = key;
    std::uint64_t epoch = 0;
};
