/*
 * Checks roundTicks, which picks a round step for a value range, the number of decimals to print
 * it with, and the multiples of that step inside the range, at most maxTicks of them. Fixed cases
 * pin exact results, a sweep over many ranges checks the bounds, and ranges of zero width or that
 * are not finite come last.
 */
#include "axis_ticks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// Every expected step is 1, 2 or 5 times a power of ten. A reversed range gives the same ticks,
// and allowing fewer ticks forces a coarser step: 1200..98000 gets 20000 with 5 ticks but 50000
// with 2.
TEST(AxisTicks, RoundStepsThatFitTheRange) {
    const struct {
        double low, high;
        int maxTicks;
        double step;
        int decimals;
        std::vector<double> values;
    } cases[] = {
        // The statistics window's trend once labelled 9.9938, 9.9968, 9.9997, 10.0026, 10.0056.
        {9.9938, 10.0056, 6, 0.002, 3, {9.994, 9.996, 9.998, 10.0, 10.002, 10.004}},
        {0, 10, 6, 2, 0, {0, 2, 4, 6, 8, 10}},
        {0, 10, 11, 1, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {0, 10, 5, 5, 0, {0, 5, 10}},
        {-3, 7, 3, 5, 0, {0, 5}},
        {-0.7, 0.3, 6, 0.2, 1, {-0.6, -0.4, -0.2, 0, 0.2}},
        {499.1, 500.9, 5, 0.5, 1, {499.5, 500, 500.5}},
        {1200, 98000, 5, 20000, 0, {20000, 40000, 60000, 80000}},
        {98000, 1200, 5, 20000, 0, {20000, 40000, 60000, 80000}},
        {1200, 98000, 2, 50000, 0, {50000}},
    };
    for (const auto& c : cases) {
        const AxisTicks ticks = roundTicks(c.low, c.high, c.maxTicks);
        EXPECT_DOUBLE_EQ(ticks.step, c.step) << c.low << ".." << c.high;
        EXPECT_EQ(ticks.decimals, c.decimals) << c.low << ".." << c.high;
        ASSERT_EQ(ticks.values.size(), c.values.size()) << c.low << ".." << c.high;
        for (std::size_t i = 0; i < c.values.size(); ++i)
            EXPECT_NEAR(ticks.values[i], c.values[i], c.step * 1e-9) << c.low << ".." << c.high;
    }
}

TEST(AxisTicks, EveryRangeGetsAtLeastOneAndAtMostMaxTicks) {
    for (double low = -1000; low < 1000; low += 37.3)
        for (double span : {1e-6, 0.0013, 0.7, 3.0, 77.0, 12345.0})
            for (int maxTicks : {2, 3, 5, 8}) {
                const AxisTicks ticks = roundTicks(low, low + span, maxTicks);
                EXPECT_GE(ticks.values.size(), 1u);
                EXPECT_LE(ticks.values.size(), static_cast<std::size_t>(maxTicks));
                for (const double value : ticks.values) {
                    // A tick may sit on an end that rounding put a hair inside.
                    EXPECT_GE(value, low - ticks.step * 1e-6);
                    EXPECT_LE(value, low + span + ticks.step * 1e-6);
                    // Every tick must be a whole multiple of the step.
                    const double multiple = value / ticks.step;
                    EXPECT_NEAR(multiple, std::round(multiple), 1e-6);
                }
            }
}

TEST(AxisTicks, ARangeOfNoWidthAndOneThatIsNotFinite) {
    // A range of zero width gets a single tick at the value itself.
    const AxisTicks flat = roundTicks(10.0005, 10.0005, 5);
    ASSERT_EQ(flat.values.size(), 1u);
    EXPECT_EQ(flat.values[0], 10.0005);
    EXPECT_TRUE(roundTicks(std::nan(""), 1, 5).values.empty());
    EXPECT_TRUE(roundTicks(0, std::numeric_limits<double>::infinity(), 5).values.empty());
    // The span 1e308 - (-1e308) overflows to infinity, so this range gets no ticks, like the
    // ranges that are not finite.
    EXPECT_TRUE(roundTicks(-1e308, 1e308, 5).values.empty());
    // The middle tick of -1..1 must be +0 and not -0, which would print as "-0".
    EXPECT_FALSE(std::signbit(roundTicks(-1, 1, 3).values[1]));
}

} // namespace
