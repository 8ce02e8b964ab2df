/*
 * Tries steps of 1, 2 and 5 × 10^k, starting from the k of span/MaxTicks and going up, and keeps
 * the first step that puts at most MaxTicks multiples in the range.
 */
#include "axis_ticks.h"

#include <algorithm>
#include <cmath>

namespace {

// Digits after the point for a tick at mantissa × 10^Exponent.
int decimalsFor(int Exponent) {
    return std::max(0, -Exponent);
}

} // namespace

AxisTicks roundTicks(double Low, double High, int MaxTicks) {
    AxisTicks ticks;
    if (!std::isfinite(Low) || !std::isfinite(High))
        return ticks;
    if (Low > High)
        std::swap(Low, High);
    const double span = High - Low;
    if (!std::isfinite(span))
        return ticks;
    // The exponent comes from the value's magnitude: for Low 0.03 it is floor(log10 0.03) = -2,
    // which gives step 0.01 and 2 decimals.
    if (span == 0) {
        const int exponent =
            Low == 0 ? 0 : static_cast<int>(std::floor(std::log10(std::fabs(Low))));
        ticks.values.push_back(Low);
        ticks.step = std::pow(10.0, exponent);
        ticks.decimals = decimalsFor(exponent);
        return ticks;
    }
    MaxTicks = std::max(MaxTicks, 2);
    // Ticks a step puts in the range, allowing for the rounding of values that sit on one.
    const auto firstAndLast = [&](double Step) {
        // Without the slack, 0.7/0.1 evaluates to 6.999999999999999 and its floor would drop the
        // tick at 0.7.
        const double slack = 1e-9;
        return std::pair(std::ceil(Low / Step - slack), std::floor(High / Step + slack));
    };
    static constexpr double mantissas[] = {1, 2, 5};
    // For Low 0, High 7 and MaxTicks 5: span/5 = 1.4 gives exponent 0. Step 1 gives 8 ticks, too
    // many; step 2 gives 0, 2, 4, 6 and is taken with 0 decimals. The loop ends, because the step
    // keeps growing.
    int exponent = static_cast<int>(std::floor(std::log10(span / MaxTicks)));
    for (;; ++exponent) {
        for (const double mantissa : mantissas) {
            const double step = mantissa * std::pow(10.0, exponent);
            const auto [first, last] = firstAndLast(step);
            if (last - first + 1 > MaxTicks)
                continue;
            ticks.step = step;
            ticks.decimals = decimalsFor(exponent);
            for (double i = first; i <= last; ++i)
                ticks.values.push_back(i * step + 0.0); // never -0
            return ticks;
        }
    }
}
