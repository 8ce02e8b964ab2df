/*
 * Maps times to epoch numbers and back, and derives an epoch's key from an earlier one by hashing
 * forward. keyForward is the only stepping loop and is capped at MaxEpoch. EpochKeys caches its
 * last result, and sealingKeyFrom never steps below its starting key. The verification key text is
 * read and written here too.
 */
#include "epoch_key.h"

#include <algorithm>
#include <charconv>

std::optional<std::uint64_t> EpochClock::epochOf(std::int64_t Time) const {
    // A zero or negative length has no epochs. With start 1000 and seconds 3600, time 8300 gives
    // (8300 - 1000) / 3600 = 2.
    if (seconds <= 0 || Time < start)
        return std::nullopt;
    return static_cast<std::uint64_t>((Time - start) / seconds);
}

std::int64_t EpochClock::startOf(std::uint64_t Epoch) const {
    return start + static_cast<std::int64_t>(Epoch) * seconds;
}

Digest nextEpochKey(const Digest& Key) {
    return sha256(std::string_view(reinterpret_cast<const char*>(Key.data()), Key.size()));
}

std::optional<Digest> keyForward(const Digest& Key, std::uint64_t From, std::uint64_t To) {
    if (To < From || To > MaxEpoch)
        return std::nullopt;
    Digest key = Key;
    for (std::uint64_t e = From; e < To; ++e)
        key = nextEpochKey(key);
    return key;
}

std::optional<Digest> EpochKeys::of(std::uint64_t Epoch) {
    // An earlier epoch cannot be reached from the cached key, so the walk restarts from K_0, which
    // zero holds.
    if (Epoch < epoch) {
        key = zero;
        epoch = 0;
    }
    const auto next = keyForward(key, epoch, Epoch);
    if (!next)
        return std::nullopt;
    key = *next;
    epoch = Epoch;
    return key;
}

SealingKey sealingKeyFrom(const Digest& Key, std::uint64_t From, std::uint64_t Epoch) {
    // An epoch before From cannot be reached, so it is raised. With From 5, asking for 3 gives
    // epoch 5 with Key itself, and asking for 8 takes three hashes.
    const std::uint64_t epoch = std::max(From, Epoch);
    const auto key = keyForward(Key, From, epoch);
    if (!key)
        return std::nullopt;
    return std::make_pair(epoch, *key);
}

namespace {

std::optional<std::int64_t> wholeNumber(std::string_view Text) {
    std::int64_t value = 0;
    // At most 18 characters always fit in 64 bits, so from_chars cannot overflow. A trailing
    // non-digit, such as a third slash, fails the end check.
    if (Text.empty() || Text.size() > 18)
        return std::nullopt;
    const auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
    if (error != std::errc() || end != Text.data() + Text.size())
        return std::nullopt;
    return value;
}

} // namespace

std::optional<VerificationKey> parseVerificationKey(std::string_view Text) {
    VerificationKey key;
    const std::size_t slash = Text.find('/');
    const auto key0 = digestFromHex(Text.substr(0, slash));
    if (!key0)
        return std::nullopt;
    key.key0 = *key0;
    // Bare hex is the older form, and its clock stays empty.
    if (slash == std::string_view::npos)
        return key;
    const std::string_view rest = Text.substr(slash + 1);
    const std::size_t second = rest.find('/');
    if (second == std::string_view::npos)
        return std::nullopt;
    const auto start = wholeNumber(rest.substr(0, second));
    const auto seconds = wholeNumber(rest.substr(second + 1));
    if (!start || !seconds || *start < 0 || *seconds <= 0 || *seconds > MaxEpochSeconds)
        return std::nullopt;
    key.clock = EpochClock{*start, *seconds};
    return key;
}

std::string verificationKeyText(const Digest& Key0, const EpochClock& Clock) {
    return toHex(Key0) + "/" + std::to_string(Clock.start) + "/" + std::to_string(Clock.seconds);
}
