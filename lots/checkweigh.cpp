/*
 * Judges a lot's counted packages against tolerance limits taken from the target, groups them into
 * consecutive subgroups for an x̄–R chart whose limits come from the first subgroups, flags the
 * run rules on each mean, and then measures capability. Exact DecimalQuantity values decide the
 * piece verdicts, while the chart and capability work in doubles through valueOf.
 * checkweighSummary returns only the counts when the subgroup size has no constants or no subgroup
 * is complete, and leaves capability out when the limits cannot be formed.
 */
#include "checkweigh.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The first subgroups whose figures set the chart's limits.
constexpr std::size_t LimitSubgroups = 20;

double valueOf(const DecimalQuantity& Value) {
    // Used only for the statistics: units 25012 at scale 2 give 250.12.
    return static_cast<double>(Value.units()) / std::pow(10.0, Value.scale());
}

// Value 250.0 and 2.5 percent: scale 1 + 1 + 2 = 4 and product 2500 × 25 = 62500, giving 6.2500.
std::optional<DecimalQuantity> percentOf(const DecimalQuantity& Value,
                                         const DecimalQuantity& Percent) {
    // At this scale the product is exact; rounding up changes nothing.
    return percentRoundedUp(Value, Percent, Value.scale() + Percent.scale() + 2);
}

// Rules 2-4 of a point against the earlier ones: Zone(i) is +1 or -1 when mean i lies beyond the
// band on that side, else 0.
template <typename Zone>
bool someOfLast(const std::vector<Subgroup>& Groups, std::size_t At, std::size_t Window,
                std::size_t Needed, Zone Side) {
    // Too few subgroups so far to fill the window, so the rule cannot fire yet.
    if (At + 1 < Window)
        return false;
    const int side = Side(Groups[At].mean);
    // The point itself must lie beyond the band, and the others count only when they lie on the
    // same side.
    if (side == 0)
        return false;
    std::size_t count = 0;
    // The window ends at At inclusive; for rule 2 at At 5 it covers subgroups 3, 4 and 5.
    for (std::size_t i = At + 1 - Window; i <= At; ++i)
        count += Side(Groups[i].mean) == side ? 1 : 0;
    return count >= Needed;
}

} // namespace

std::string_view pieceZoneText(PieceZone Zone) {
    switch (Zone) {
    case PieceZone::under:
        return "欠重";
    case PieceZone::good:
        return "合格";
    case PieceZone::over:
        return "超重";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

std::optional<ToleranceLimits> toleranceLimits(const LotSettings& Settings) {
    std::optional<DecimalQuantity> lower = Settings.lowerTolerance;
    std::optional<DecimalQuantity> upper = Settings.upperTolerance;
    // Otherwise the tolerances are taken as absolute amounts to subtract from and add to the
    // target.
    if (Settings.toleranceKind == ToleranceKind::percent) {
        lower = percentOf(Settings.nominal, Settings.lowerTolerance);
        upper = percentOf(Settings.nominal, Settings.upperTolerance);
    }
    if (!lower || !upper)
        return std::nullopt;
    const std::optional<DecimalQuantity> low = subtract(Settings.nominal, *lower);
    const std::optional<DecimalQuantity> high = add(Settings.nominal, *upper);
    // Either limit overflowing 64-bit units leaves the lot without limits and without zone counts.
    if (!low || !high)
        return std::nullopt;
    return ToleranceLimits{*low, *high};
}

PieceZone pieceZone(const DecimalQuantity& Net, const ToleranceLimits& Limits) {
    if (Net < Limits.lower)
        return PieceZone::under;
    if (Net > Limits.upper)
        return PieceZone::over;
    return PieceZone::good;
}

std::optional<ChartConstants> chartConstants(int SubgroupSize) {
    static constexpr ChartConstants table[] = {
        {1.880, 0, 3.267, 1.128},     {1.023, 0, 2.575, 1.693},     {0.729, 0, 2.282, 2.059},
        {0.577, 0, 2.115, 2.326},     {0.483, 0, 2.004, 2.534},     {0.419, 0.076, 1.924, 2.704},
        {0.373, 0.136, 1.864, 2.847}, {0.337, 0.184, 1.816, 2.970}, {0.308, 0.223, 1.777, 3.078},
    };
    // Rows run from n = 2 at index 0; any other size yields no chart.
    if (SubgroupSize < 2 || SubgroupSize > 10)
        return std::nullopt;
    return table[SubgroupSize - 2];
}

CheckweighSummary checkweighSummary(const LotSettings& Settings,
                                    const std::vector<LotCapture>& Captures) {
    CheckweighSummary summary;
    const std::optional<ToleranceLimits> limits = toleranceLimits(Settings);
    const std::vector<const LotCapture*> pieces = countedCaptures(Captures, CaptureKind::package);
    // Voided packages are counted here because pieces already excludes them.
    for (const LotCapture& capture : Captures)
        summary.voided += capture.voided && capture.kind == CaptureKind::package ? 1 : 0;
    if (limits) {
        for (const LotCapture* piece : pieces) {
            switch (pieceZone(piece->net, *limits)) {
            case PieceZone::under:
                ++summary.under;
                break;
            case PieceZone::good:
                ++summary.good;
                break;
            case PieceZone::over:
                ++summary.over;
                break;
            }
        }
    }

    ControlChart& chart = summary.chart;
    chart.subgroupSize = Settings.subgroupSize;
    const std::optional<ChartConstants> constants = chartConstants(Settings.subgroupSize);
    if (!constants)
        return summary;
    const auto size = static_cast<std::size_t>(Settings.subgroupSize);
    // Pieces are taken in capture order, n at a time; a trailing partial group is left out, so 23
    // pieces at n = 5 give four subgroups.
    for (std::size_t start = 0; start + size <= pieces.size(); start += size) {
        double sum = 0;
        double low = std::numeric_limits<double>::infinity();
        double high = -low;
        for (std::size_t i = start; i < start + size; ++i) {
            const double value = valueOf(pieces[i]->net);
            sum += value;
            low = std::min(low, value);
            high = std::max(high, value);
        }
        chart.subgroups.push_back({sum / static_cast<double>(size), high - low, false, false, 0});
    }
    if (chart.subgroups.empty())
        return summary;

    // With 30 subgroups only the first 20 set the limits, yet all 30 are judged against them.
    const std::size_t base = std::min(chart.subgroups.size(), LimitSubgroups);
    chart.limitSubgroups = static_cast<int>(base);
    double means = 0;
    double ranges = 0;
    for (std::size_t i = 0; i < base; ++i) {
        means += chart.subgroups[i].mean;
        ranges += chart.subgroups[i].range;
    }
    chart.grandMean = means / static_cast<double>(base);
    chart.meanRange = ranges / static_cast<double>(base);
    // Centre ± A2·R̄ for the means, and D3·R̄ to D4·R̄ for the ranges.
    chart.meanUpper = chart.grandMean + constants->a2 * chart.meanRange;
    chart.meanLower = chart.grandMean - constants->a2 * chart.meanRange;
    chart.rangeUpper = constants->d4 * chart.meanRange;
    chart.rangeLower = constants->d3 * chart.meanRange;

    // One sigma of a subgroup's mean: the limits lie three of them from the centre.
    const double sigma = constants->a2 * chart.meanRange / 3;
    // Builds a side test for a band of Sigmas deviations; beyond(0) marks any mean strictly above
    // or below the grand mean, so a mean on the centre line breaks rule 4.
    const auto beyond = [&](double Sigmas) {
        return [&chart, sigma, Sigmas](double Mean) {
            if (Mean > chart.grandMean + Sigmas * sigma)
                return 1;
            if (Mean < chart.grandMean - Sigmas * sigma)
                return -1;
            return 0;
        };
    };
    std::vector<Subgroup>& groups = chart.subgroups;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        Subgroup& group = groups[i];
        group.meanOutside = group.mean > chart.meanUpper || group.mean < chart.meanLower;
        group.rangeOutside = group.range > chart.rangeUpper || group.range < chart.rangeLower;
        // Bit 1 uses the x̄ limits computed above rather than a sigma band.
        if (group.meanOutside)
            group.rules |= 1u;
        if (someOfLast(groups, i, 3, 2, beyond(2)))
            group.rules |= 2u;
        if (someOfLast(groups, i, 5, 4, beyond(1)))
            group.rules |= 4u;
        if (someOfLast(groups, i, 8, 8, beyond(0)))
            group.rules |= 8u;
    }

    // Capability needs the tolerance limits; the chart stays in the summary either way.
    if (!limits)
        return summary;
    double sum = 0;
    for (const LotCapture* piece : pieces)
        sum += valueOf(piece->net);
    const double n = static_cast<double>(pieces.size());
    const double mean = sum / n;
    double squares = 0;
    for (const LotCapture* piece : pieces)
        squares += (valueOf(piece->net) - mean) * (valueOf(piece->net) - mean);
    // Sample deviation with n − 1; at this point pieces hold at least one full subgroup, so at
    // least two.
    const double overall = pieces.size() > 1 ? std::sqrt(squares / (n - 1)) : NAN;
    const double within = chart.meanRange / constants->d2;
    const double lower = valueOf(limits->lower);
    const double upper = valueOf(limits->upper);
    const auto ratio = [](double Span, double Sigma) {
        // NaN when Sigma is zero or itself NaN, since the comparison then fails.
        return Sigma > 0 ? Span / Sigma : std::numeric_limits<double>::quiet_NaN();
    };
    Capability capability;
    capability.cp = ratio(upper - lower, 6 * within);
    // With limits 245 and 255, mean 251 and within σ 1: Cp = 10/6 ≈ 1.67 and Cpk = min(4, 6)/3 ≈
    // 1.33, the nearer limit governing.
    capability.cpk = ratio(std::min(upper - mean, mean - lower), 3 * within);
    capability.pp = ratio(upper - lower, 6 * overall);
    capability.ppk = ratio(std::min(upper - mean, mean - lower), 3 * overall);
    summary.capability = capability;
    return summary;
}
