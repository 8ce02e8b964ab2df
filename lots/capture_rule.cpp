/*
 * Turns weight readings into package captures: the threshold marks a package on the pan, and offer
 * keeps a sliding window of readings above it, capturing once their spread fits the band and then
 * waiting for a reading at or below the threshold.
 */
#include "capture_rule.h"

#include <algorithm>
#include <cstdint>

CaptureRuleSettings defaultCaptureRule(const DecimalQuantity& Nominal, int Scale) {
    CaptureRuleSettings settings;
    // Half of Qn is exact one digit further on; a Qn too large for that keeps its last digit.
    const bool room = Nominal.units() <= INT64_MAX / 5 && Nominal.units() >= INT64_MIN / 5;
    // Qn 500 at scale 0 becomes 2500 at scale 1, which is 250.0; a scale past MaxScale falls back
    // to Nominal itself.
    settings.threshold =
        (room ? DecimalQuantity::fromUnits(Nominal.units() * 5, Nominal.scale() + 1)
              : DecimalQuantity::fromUnits(Nominal.units() / 2, Nominal.scale()))
            .value_or(Nominal);
    settings.band = DecimalQuantity::fromUnits(2, Scale).value_or(DecimalQuantity());
    return settings;
}

CaptureRule::CaptureRule(CaptureRuleSettings Settings) : settings(std::move(Settings)) {
    // Clamped to at least one, so the window always keeps the reading that completes a run.
    settings.readingsInRow = std::max(settings.readingsInRow, 1);
}

std::optional<DecimalQuantity> CaptureRule::offer(const DecimalQuantity& Reading) {
    if (Reading <= settings.threshold) {
        taken = false;
        recent.clear();
        return std::nullopt;
    }
    if (taken)
        return std::nullopt;
    recent.push_back(Reading);
    if (recent.size() > static_cast<std::size_t>(settings.readingsInRow))
        recent.pop_front();
    if (recent.size() < static_cast<std::size_t>(settings.readingsInRow))
        return std::nullopt;
    const auto [low, high] = std::minmax_element(recent.begin(), recent.end());
    const std::optional<DecimalQuantity> spread = subtract(*high, *low);
    // With a band of 0.02 over three readings, 250.10, 250.11 and 250.12 spread by 0.02 and
    // capture 250.12; a spread that overflows never captures.
    if (!spread || *spread > settings.band)
        return std::nullopt;
    taken = true;
    recent.clear();
    return Reading;
}

void CaptureRule::interrupt() {
    recent.clear();
}
