/*
 * Finds a nominal's tolerable error from a table of gram bands, each with a percentage or a fixed
 * figure, converting into grams and back. It also classifies a net against Qn − T and Qn − 2T.
 */
#include "tolerable_error.h"

namespace {

DecimalQuantity grams(std::int64_t Tenths) {
    return *DecimalQuantity::fromUnits(Tenths, 1);
}

// A band's upper end in grams, inclusive, and its rule: a percentage, or a fixed T in tenths of
// a gram.
struct Band {
    std::int64_t upTo;
    const char* percent;
    std::int64_t tenths;
};

// Bands are scanned in order, so upTo must rise; above the last band, the default 1 % applies.
constexpr Band Bands[] = {
    {50, "9", 0},  {100, nullptr, 45},   {200, "4.5", 0},   {300, nullptr, 90},
    {500, "3", 0}, {1000, nullptr, 150}, {10000, "1.5", 0}, {15000, nullptr, 1500},
};

} // namespace

std::optional<DecimalQuantity> tolerableError(const DecimalQuantity& Nominal, MassUnit Unit) {
    if (Nominal <= DecimalQuantity())
        return std::nullopt;
    const std::optional<DecimalQuantity> inGrams = convert(Nominal, Unit, MassUnit::g);
    if (!inGrams)
        return std::nullopt;
    const char* percent = "1";
    std::int64_t tenths = 0;
    for (const Band& band : Bands) {
        // The first band not exceeded wins, so exactly 100 g takes the fixed 4.5 g rather than 4.5
        // %. Example: 250 g lands in the band up to 300, giving 9.0 g.
        if (*inGrams <= *DecimalQuantity::fromUnits(band.upTo, 0)) {
            percent = band.percent;
            tenths = band.tenths;
            break;
        }
    }
    std::optional<DecimalQuantity> tolerance =
        percent ? percentRoundedUp(*inGrams, *DecimalQuantity::parse(percent), 1)
                : std::optional<DecimalQuantity>(grams(tenths));
    if (!tolerance)
        return std::nullopt;
    return convert(*tolerance, MassUnit::g, Unit);
}

PackageZone packageZone(const DecimalQuantity& Net, const DecimalQuantity& Nominal,
                        const DecimalQuantity& Tolerance) {
    const std::optional<DecimalQuantity> t1 = subtract(Nominal, Tolerance);
    const std::optional<DecimalQuantity> t2 = t1 ? subtract(*t1, Tolerance) : std::nullopt;
    // Comparisons are strict, so a net exactly at Qn − T is good. If a subtraction does not fit,
    // its check is skipped.
    if (t2 && Net < *t2)
        return PackageZone::t2Short;
    if (t1 && Net < *t1)
        return PackageZone::t1Short;
    return PackageZone::good;
}

std::string_view packageZoneText(PackageZone Zone) {
    switch (Zone) {
    case PackageZone::t2Short:
        return "T2 不足";
    case PackageZone::t1Short:
        return "T1 不足";
    case PackageZone::good:
        return "合格";
    }
    return "合格";
}
