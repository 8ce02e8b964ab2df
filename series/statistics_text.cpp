/*
 * Turns a segment's running figures into display texts. Mean and deviation get one decimal more
 * than the readings, while minimum, maximum and range keep the readings' own decimals, each with
 * the unit after it unless the unit is empty. Figures that cannot be worked out show NoFigure; the
 * count is always given.
 */
#include "statistics_text.h"

#include "csv_export.h"

#include <algorithm>
#include <cmath>

namespace {

std::string withUnit(const std::string& Number, std::string_view Unit) {
    if (Unit.empty())
        return Number;
    return Number + " " + std::string(Unit);
}

// Three significant digits at least, two decimals at least: a repeatability of a few parts in a
// billion still shows as more than zero.
int percentDecimals(double Percent) {
    if (!(Percent > 0) || Percent >= 1)
        return 2;
    // Counts the zeros between the point and the first significant digit. For 0.0042 percent,
    // -log10 gives 2.38, floor 2, so 5 decimals show 0.00420; the result is clamped to 15 at most.
    const int leadingZeros = static_cast<int>(std::floor(-std::log10(Percent)));
    return std::clamp(leadingZeros + 3, 2, 15);
}

} // namespace

StatisticsTexts statisticsTexts(const StatisticsFigures& Figures, int Decimals,
                                std::string_view Unit) {
    StatisticsTexts out;
    out.count = std::to_string(Figures.count);
    const std::string none(NoFigure);
    if (Figures.count == 0) {
        out.mean = out.standardDeviation = out.relativeStandardDeviation = none;
        out.minimum = out.maximum = out.range = none;
        return out;
    }
    const int finer = Decimals + 1;
    out.mean = withUnit(plainDecimal(Figures.mean, finer), Unit);
    out.minimum = withUnit(plainDecimal(Figures.minimum, Decimals), Unit);
    out.maximum = withUnit(plainDecimal(Figures.maximum, Decimals), Unit);
    out.range = withUnit(plainDecimal(Figures.maximum - Figures.minimum, Decimals), Unit);
    if (std::isnan(Figures.standardDeviation)) {
        out.standardDeviation = out.relativeStandardDeviation = none;
        return out;
    }
    out.standardDeviation = withUnit(plainDecimal(Figures.standardDeviation, finer), Unit);
    if (Figures.mean == 0) {
        out.relativeStandardDeviation = none;
        return out;
    }
    // Dividing by the absolute mean keeps the percentage positive for negative readings.
    const double percent = Figures.standardDeviation / std::abs(Figures.mean) * 100;
    out.relativeStandardDeviation = plainDecimal(percent, percentDecimals(percent)) + "%";
    return out;
}
