/*
 * Holds the segment statistics of WeightSeries and of RunningStatistics to exact references, and
 * checks what statisticsTexts shows. exactFigures takes readings as integers in units of
 * 10^-decimals and sums them in WideInteger, so nothing is rounded until the final division. The
 * cases cover series where plain double sums lose the spread, windows sliding as the bound drops
 * the oldest readings, a long drift leaving the window, and steps near turnover, where the shown
 * texts must match those of the exact figures. Readings with too many decimals for whole-number
 * sums, and figures that cannot be worked out, close the file.
 */
#include "running_statistics.h"
#include "statistics_text.h"
#include "weight_series.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// Exact figures of values given as integers in units of 10^-Decimals: the reference the running
// sums are held to.
struct ExactFigures {
    // Mean and sample standard deviation, in the readings' own unit.
    double mean;
    double standardDeviation;
};

// The deviation divides by n - 1, so the callers compare it only for two or more values.
ExactFigures exactFigures(const std::vector<long long>& Scaled, int Decimals) {
    WideInteger sum = 0;
    for (long long v : Scaled)
        sum += v;
    const auto n = static_cast<WideInteger>(Scaled.size());
    // n^2 * sum of squared deviations = n * sum((n v - sum)^2) / n^2, kept in integers.
    WideInteger squares = 0;
    for (long long v : Scaled) {
        // n * v - sum is n times the deviation from the mean, and stays an integer.
        const WideInteger d = n * v - sum;
        squares += d * d;
    }
    const long double scale = std::pow(10.0L, Decimals);
    const long double mean = static_cast<long double>(sum) / static_cast<long double>(n) / scale;
    // For {1, 2}: sum 3, n 2, d is -1 and 1, squares 2, so the variance is 2 / (4 * 1) = 0.5 and
    // the deviation about 0.7071.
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
    // Values run from 100000.0000 to 100000.0009 g.
    std::mt19937_64 random(18);
    for (auto& v : awkward)
        v = 1'000'000'000LL + static_cast<long long>(random() % 10);
    cases.push_back({"a million around 100000.0001", std::move(awkward), 4});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A bound of two million drops nothing. Every reading takes time 0, since time plays no
        // part in the figures.
        WeightSeries series(2'000'000);
        const double scale = std::pow(10.0, c.decimals);
        for (long long v : c.scaled)
            series.add(0, "1", "", grams(static_cast<double>(v) / scale, c.decimals));
        const StatisticsFigures figures = series.segmentStatistics();
        const ExactFigures exact = exactFigures(c.scaled, c.decimals);
        ASSERT_EQ(figures.count, c.scaled.size());
        // The mean is held to about 1e-15 relative and the deviation to 1e-6 relative, with a
        // small absolute floor for zero.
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
        // A slow rise of i / 10 with a repeating wiggle of (i * 7) % 13. The spike at 1200 and the
        // dip at 3100 leave the window 1000 readings later, so the extremes must be found again
        // without them.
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
        // The window is the last capacity values, which is what the bound keeps.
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
    // 5000 readings in and 1000 kept, so 4000 dropped.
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
    // Falls from 100000 g by 0.9 g per reading over 100000 readings, then settles near 5 g. The
    // checked window holds only settled readings.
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

// Streams of readings through a bounded series, each checked against the exact figures of the
// readings it keeps at every step of a sample and at each step near the turnover, where the
// first reading has just dropped out: the shown texts must be the exact figures' texts.
TEST(SegmentStatistics, MatchTheExactFiguresAtEveryPointOfAStream) {
    struct Case {
        const char* name;
        std::size_t capacity;
        int decimals;
        // scaledAt gives reading i in units of 10^-decimals, and length is the number of readings
        // fed.
        std::function<long long(long long)> scaledAt;
        long long length;
    };
    std::mt19937_64 random(24);
    auto noise = [&random](long long Spread) {
        // Noise in [0, Spread).
        return static_cast<long long>(random() % static_cast<unsigned long long>(Spread));
    };
    const Case cases[] = {
        {"an empty pan first, then readings around 9999.9990 g", 500, 4,
         [&](long long i) { return i == 0 ? 0 : 99'999'990 + noise(3); }, 2000},
        {"around 1000 g", 500, 4, [&](long long) { return 10'000'000 + noise(3); }, 1200},
        {"a slow drift", 500, 4, [&](long long i) { return 50'000'000 - i * 37 + noise(5); }, 3000},
        {"a step change", 500, 4,
         [&](long long i) { return (i < 700 ? 2'000'000 : 3'000'000'000) + noise(4); }, 2000},
        {"near 1e6 g, a spread of 1e-4 g", 400, 4,
         [&](long long) { return 10'000'000'000 + noise(3); }, 1500},
        {"near 1e9 g, a spread of 1e-4 g", 400, 4,
         [&](long long) { return 10'000'000'000'000 + noise(3); }, 1500},
        {"a far negative first reading", 300, 5,
         [&](long long i) { return i == 0 ? -99'999'999'999 : 123'456 + noise(2); }, 900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WeightSeries series(c.capacity);
        std::deque<long long> kept;
        const double scale = std::pow(10.0, c.decimals);
        for (long long i = 0; i < c.length; ++i) {
            const long long v = c.scaledAt(i);
            series.add(i, "1", "", grams(static_cast<double>(v) / scale, c.decimals));
            kept.push_back(v);
            if (kept.size() > c.capacity)
                kept.pop_front();
            // The five steps from capacity - 2 to capacity + 2 span the point where the series
            // first drops its oldest reading. Other steps are checked only every 61st and at the
            // end.
            const bool nearTurnover = i >= static_cast<long long>(c.capacity) - 2 &&
                                      i <= static_cast<long long>(c.capacity) + 2;
            if (!nearTurnover && i % 61 != 0 && i != c.length - 1)
                continue;
            SCOPED_TRACE(i);
            const std::vector<long long> window(kept.begin(), kept.end());
            const ExactFigures exact = exactFigures(window, c.decimals);
            const StatisticsFigures figures = series.segmentStatistics();
            ASSERT_EQ(figures.count, window.size());
            EXPECT_NEAR(figures.mean, exact.mean, std::abs(exact.mean) * 4e-16);
            if (window.size() < 2)
                continue;
            EXPECT_NEAR(figures.standardDeviation, exact.standardDeviation,
                        exact.standardDeviation * 1e-12);
            // The reference copies the figures but takes the exact deviation. The texts then
            // differ only if rounding of the running deviation changes a shown digit, the relative
            // deviation included.
            StatisticsFigures reference = figures;
            reference.standardDeviation = exact.standardDeviation;
            const StatisticsTexts shown = statisticsTexts(figures, c.decimals, "g");
            const StatisticsTexts expected = statisticsTexts(reference, c.decimals, "g");
            EXPECT_EQ(shown.standardDeviation, expected.standardDeviation);
            EXPECT_EQ(shown.relativeStandardDeviation, expected.relativeStandardDeviation);
        }
    }
}

// As a lab meets it: an empty pan, then a full million and more around 9999.9990 g.
TEST(SegmentStatistics, AFullMillionAfterAFarFirstReadingShowsItsOwnSpread) {
    WeightSeries series;
    std::vector<long long> scaled = {0};
    std::mt19937_64 random(3);
    // 1000100 readings from 9999.9989 to 9999.9991 g follow the empty pan. The default bound is
    // expected to keep the last million, so the 0 has left.
    for (int i = 0; i < 1'000'100; ++i)
        scaled.push_back(99'999'989 + static_cast<long long>(random() % 3));
    for (std::size_t i = 0; i < scaled.size(); ++i)
        series.add(static_cast<std::int64_t>(i), "1", "",
                   grams(static_cast<double>(scaled[i]) / 1e4, 4));
    const std::vector<long long> window(scaled.end() - 1'000'000, scaled.end());
    const ExactFigures exact = exactFigures(window, 4);
    const StatisticsFigures figures = series.segmentStatistics();
    ASSERT_EQ(figures.count, 1'000'000u);
    EXPECT_NEAR(figures.standardDeviation, exact.standardDeviation,
                exact.standardDeviation * 1e-12);
    // A spread of 0.0002 g shows as 0.00008 g, with five decimals, one more than the readings
    // have.
    EXPECT_EQ(statisticsTexts(figures, 4, "g").standardDeviation, "0.00008 g");
}

// Readings written with more digits than a whole-number sum holds fall back to rounded sums and
// still come out close.
TEST(SegmentStatistics, ReadingsBeyondWholeNumberSumsStillComeOutClose) {
    RunningStatistics statistics;
    // 16 decimals are too many for whole-number sums, so exact() is false, yet the mean lands
    // within 4e-16.
    for (double v : {1.0000000000000002, 1.0000000000000004, 1.0000000000000007})
        statistics.add(v, 16);
    EXPECT_FALSE(statistics.exact());
    EXPECT_NEAR(statistics.figures().mean, 1.0000000000000004, 4e-16);
    statistics.reset();
    statistics.add(12.5, 1);
    statistics.add(12.75, 2);
    // After the reset, 12.5 at one decimal and then 12.75 at two move the units to hundredths, so
    // the sums stay exact and the mean is 12.625.
    EXPECT_TRUE(statistics.exact()) << "a reading of more decimals refines the units";
    EXPECT_DOUBLE_EQ(statistics.figures().mean, 12.625);
}

TEST(StatisticsTexts, ReadingsDecimalsOneMoreForMeanAndDeviationUnitAfter) {
    RunningStatistics statistics;
    for (double v : {10.12, 10.14, 10.16})
        statistics.add(v, 2);
    // The mean is 10.14. The deviation is sqrt((0.02^2 + 0 + 0.02^2) / 2) = 0.02. The relative
    // deviation is 0.02 / 10.14 = 0.1972%. The mean and the deviation get three decimals, and the
    // minimum, maximum and range get two.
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
    // With no readings, the count shows 0 and every figure shows NoFigure.
    StatisticsTexts texts = statisticsTexts(statistics.figures(), 4, "g");
    EXPECT_EQ(texts.count, "0");
    EXPECT_EQ(texts.mean, NoFigure);
    EXPECT_EQ(texts.range, NoFigure);

    statistics.add(-0.00001, 5);
    texts = statisticsTexts(statistics.figures(), 4, "g");
    // The mean gets five decimals, one more than the 4 asked for. The minimum at four decimals
    // rounds to zero.
    EXPECT_EQ(texts.mean, "-0.00001 g");
    EXPECT_EQ(texts.minimum, "0.0000 g") << "no minus sign on a rounded zero";
    EXPECT_EQ(texts.standardDeviation, NoFigure) << "one reading has no deviation";

    statistics.reset();
    for (double v : {-1.0, 1.0})
        statistics.add(v, 2);
    texts = statisticsTexts(statistics.figures(), 1, "");
    // -1 and 1 give a mean of 0 and a deviation of sqrt(2), about 1.41, shown with two decimals.
    // An empty unit adds no suffix.
    EXPECT_EQ(texts.mean, "0.00");
    EXPECT_EQ(texts.standardDeviation, "1.41");
    EXPECT_EQ(texts.relativeStandardDeviation, NoFigure) << "relative to a mean of zero";
}

} // namespace
