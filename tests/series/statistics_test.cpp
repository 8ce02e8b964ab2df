#include "running_statistics.h"
#include "statistics_text.h"
#include "weight_series.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

// Exact figures of values given as integers in units of 10^-Decimals: the reference the running
// sums are held to.
struct ExactFigures {
    double mean;
    double standardDeviation;
};

ExactFigures exactFigures(const std::vector<long long>& Scaled, int Decimals) {
    __int128 sum = 0;
    for (long long v : Scaled)
        sum += v;
    const auto n = static_cast<__int128>(Scaled.size());
    // n^2 * sum of squared deviations = n * sum((n v - sum)^2) / n^2, kept in integers.
    __int128 squares = 0;
    for (long long v : Scaled) {
        const __int128 d = n * v - sum;
        squares += d * d;
    }
    const long double scale = std::pow(10.0L, Decimals);
    const long double mean = static_cast<long double>(sum) / static_cast<long double>(n) / scale;
    const long double variance = static_cast<long double>(squares) /
                                 (static_cast<long double>(n) * static_cast<long double>(n) *
                                  static_cast<long double>(n - 1)) /
                                 (scale * scale);
    return {static_cast<double>(mean), static_cast<double>(std::sqrt(variance))};
}

WeightValue grams(double Value, int Decimals) {
    return {Value, Decimals, "g"};
}

TEST(SegmentStatistics, MatchAnExactReferenceOnATableOfSeries) {
    struct Case {
        const char* name;
        std::vector<long long> scaled;
        int decimals;
    };
    std::vector<Case> cases = {
        {"ten tablets", {2501, 2498, 2503, 2510, 2495, 2502, 2499, 2500, 2507, 2496}, 1},
        {"equal readings", std::vector<long long>(50, 123456), 4},
        {"signs around zero", {-30000, 10000, 20000, -10000, 0}, 4},
        {"two readings", {1, 2}, 0},
    };
    // A million readings around 100000.0001 g that differ only in the last digit: sums of the
    // values themselves lose the spread entirely.
    std::vector<long long> awkward(1'000'000);
    std::mt19937_64 random(18);
    for (auto& v : awkward)
        v = 1'000'000'000LL + static_cast<long long>(random() % 10);
    cases.push_back({"a million around 100000.0001", std::move(awkward), 4});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WeightSeries series(2'000'000);
        const double scale = std::pow(10.0, c.decimals);
        for (long long v : c.scaled)
            series.add(0, "1", "", grams(static_cast<double>(v) / scale, c.decimals));
        const StatisticsFigures figures = series.segmentStatistics();
        const ExactFigures exact = exactFigures(c.scaled, c.decimals);
        ASSERT_EQ(figures.count, c.scaled.size());
        EXPECT_NEAR(figures.mean, exact.mean, std::abs(exact.mean) * 1e-15 + 1e-12);
        EXPECT_NEAR(figures.standardDeviation, exact.standardDeviation,
                    exact.standardDeviation * 1e-6 + 1e-12);
        const auto [low, high] = std::minmax_element(c.scaled.begin(), c.scaled.end());
        EXPECT_DOUBLE_EQ(figures.minimum, static_cast<double>(*low) / scale);
        EXPECT_DOUBLE_EQ(figures.maximum, static_cast<double>(*high) / scale);
    }
}

TEST(SegmentStatistics, StayRightWhileTheBoundDropsTheSegmentsOldestReadings) {
    // A window of 1000 sliding over a drift with spikes: the figures must be those of the last
    // 1000 readings alone, extremes included.
    constexpr std::size_t capacity = 1000;
    WeightSeries series(capacity);
    std::vector<long long> scaled;
    for (long long i = 0; i < 5000; ++i) {
        long long v = 1'000'000'000LL + i * 7 % 13 + i / 10;
        if (i == 1200)
            v += 500000;
        if (i == 3100)
            v -= 400000;
        scaled.push_back(v);
        series.add(i, "1", "", grams(static_cast<double>(v) / 1e4, 4));
        if (i % 997 != 0 && i != 4999)
            continue;
        SCOPED_TRACE(i);
        const std::size_t from = scaled.size() > capacity ? scaled.size() - capacity : 0;
        const std::vector<long long> window(scaled.begin() + static_cast<long>(from), scaled.end());
        const ExactFigures exact = exactFigures(window, 4);
        const StatisticsFigures figures = series.segmentStatistics();
        ASSERT_EQ(figures.count, window.size());
        EXPECT_NEAR(figures.mean, exact.mean, 1e-9);
        if (window.size() > 1) {
            EXPECT_NEAR(figures.standardDeviation, exact.standardDeviation,
                        exact.standardDeviation * 1e-6);
        }
        const auto [low, high] = std::minmax_element(window.begin(), window.end());
        EXPECT_DOUBLE_EQ(figures.minimum, static_cast<double>(*low) / 1e4);
        EXPECT_DOUBLE_EQ(figures.maximum, static_cast<double>(*high) / 1e4);
    }
    EXPECT_EQ(series.dropped(), 4000u);
    EXPECT_EQ(series.size(), capacity);
}

TEST(SegmentStatistics, StayRightAfterALongDriftHasPassedThroughTheWindow) {
    // Hours of a sample drying from 100 kg down, then a settled mass that differs in the fourth
    // decimal: the sums must not keep the drift's rounding once it has left the window.
    constexpr std::size_t capacity = 1000;
    WeightSeries series(capacity);
    std::vector<long long> scaled;
    std::mt19937_64 random(7);
    for (long long i = 0; i < 100'000; ++i)
        scaled.push_back(1'000'000'000LL - i * 9'000);
    for (int i = 0; i < 5000; ++i)
        scaled.push_back(50'000LL + static_cast<long long>(random() % 10));
    for (std::size_t i = 0; i < scaled.size(); ++i)
        series.add(static_cast<std::int64_t>(i), "1", "",
                   grams(static_cast<double>(scaled[i]) / 1e4, 4));
    const std::vector<long long> window(scaled.end() - capacity, scaled.end());
    const ExactFigures exact = exactFigures(window, 4);
    const StatisticsFigures figures = series.segmentStatistics();
    EXPECT_NEAR(figures.mean, exact.mean, 1e-12);
    EXPECT_NEAR(figures.standardDeviation, exact.standardDeviation, exact.standardDeviation * 1e-6);
}

TEST(StatisticsTexts, ReadingsDecimalsOneMoreForMeanAndDeviationUnitAfter) {
    RunningStatistics statistics;
    for (double v : {10.12, 10.14, 10.16})
        statistics.add(v);
    const StatisticsTexts texts = statisticsTexts(statistics.figures(), 2, "g");
    EXPECT_EQ(texts.count, "3");
    EXPECT_EQ(texts.mean, "10.140 g");
    EXPECT_EQ(texts.standardDeviation, "0.020 g");
    EXPECT_EQ(texts.relativeStandardDeviation, "0.197%");
    EXPECT_EQ(texts.minimum, "10.12 g");
    EXPECT_EQ(texts.maximum, "10.16 g");
    EXPECT_EQ(texts.range, "0.04 g");
}

TEST(StatisticsTexts, FiguresThatCannotBeWorkedOutShowAsSuch) {
    RunningStatistics statistics;
    StatisticsTexts texts = statisticsTexts(statistics.figures(), 4, "g");
    EXPECT_EQ(texts.count, "0");
    EXPECT_EQ(texts.mean, NoFigure);
    EXPECT_EQ(texts.range, NoFigure);

    statistics.add(-0.00001);
    texts = statisticsTexts(statistics.figures(), 4, "g");
    EXPECT_EQ(texts.mean, "-0.00001 g");
    EXPECT_EQ(texts.minimum, "0.0000 g") << "no minus sign on a rounded zero";
    EXPECT_EQ(texts.standardDeviation, NoFigure) << "one reading has no deviation";

    statistics.reset();
    for (double v : {-1.0, 1.0})
        statistics.add(v);
    texts = statisticsTexts(statistics.figures(), 1, "");
    EXPECT_EQ(texts.mean, "0.00");
    EXPECT_EQ(texts.standardDeviation, "1.41");
    EXPECT_EQ(texts.relativeStandardDeviation, NoFigure) << "relative to a mean of zero";
}

} // namespace
