/*
 * Checks the chart reduction that turns a range of a WeightSeries into at most two points per
 * pixel column. chartExtent gives the time and value span of the readings that have a time.
 * reduceToColumns then sorts readings into columns by time and emits each column's first smallest
 * and first largest reading, in the order they arrived. eachReadingReduced walks every reading and
 * is the reference the reduction must match exactly. ChartColumns::update keeps its columns
 * between redraws and is held, at each redraw, to a fresh reduceToColumns over the same span.
 */
#include "column_reduce.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace {

TEST(ColumnReduce, EachColumnKeepsItsExtremesInTheOrderTheyCame) {
    WeightSeries series;
    // 1000 readings on 10 columns: a flat line with one spike up and one dip, and a reading
    // without a time that cannot be placed.
    for (int i = 0; i < 1000; ++i) {
        // A flat value makes the low and the high of an untouched column the same reading, so that
        // column yields a single point.
        double value = 5.0;
        if (i == 123)
            value = 9.0;
        if (i == 456)
            value = 1.0;
        series.add(i, "1", "", {value, 1, "g"});
    }
    // This reading has no time and a value far above the rest, so any effect it had would show in
    // the extent's maximum or in the points.
    series.add(std::nullopt, "1", "", {100.0, 1, "g"});
    const ChartExtent extent = chartExtent(series, 0, series.size());
    EXPECT_EQ(extent.firstMs, 0);
    EXPECT_EQ(extent.lastMs, 999);
    EXPECT_DOUBLE_EQ(extent.minimum, 1.0);
    EXPECT_DOUBLE_EQ(extent.maximum, 9.0) << "a reading without a time has no place";

    // Ten columns over 0..999 ms put column k at about k*100 ms. Column 1 keeps 100 (5.0) as its
    // low and then 123 (9.0) as its high. Column 4 keeps 400 (5.0) as its first high and 456 (1.0)
    // as its low. Those two columns give two points each and the other eight give one, so 12 in
    // all.
    const std::vector<ChartPoint> points = reduceToColumns(series, 0, series.size(), extent, 10);
    ASSERT_EQ(points.size(), 12u) << "flat columns give one point, those with a spike two";
    EXPECT_EQ(points[1].timeMs, 100);
    EXPECT_EQ(points[2].timeMs, 123);
    EXPECT_DOUBLE_EQ(points[2].value, 9.0);
    EXPECT_EQ(points[5].timeMs, 400);
    EXPECT_DOUBLE_EQ(points[5].value, 5.0);
    EXPECT_EQ(points[6].timeMs, 456);
    EXPECT_DOUBLE_EQ(points[6].value, 1.0);
    // Times are distinct here, and columns are emitted left to right in arrival order, so the
    // times must rise strictly.
    for (std::size_t i = 1; i < points.size(); ++i)
        EXPECT_LT(points[i - 1].timeMs, points[i].timeMs);
}

TEST(ColumnReduce, OneInstantAndNoReadings) {
    WeightSeries series;
    // An empty range gives an extent with any false.
    EXPECT_FALSE(chartExtent(series, 0, 0).any);
    for (double v : {2.0, 3.0, 1.0})
        series.add(7, "1", "", {v, 1, "g"});
    const ChartExtent extent = chartExtent(series, 0, series.size());
    const std::vector<ChartPoint> points = reduceToColumns(series, 0, series.size(), extent, 640);
    // The high 3.0 came second and the low 1.0 came third, so the high is emitted first. The first
    // reading, 2.0, is neither and is dropped.
    ASSERT_EQ(points.size(), 2u);
    EXPECT_DOUBLE_EQ(points[0].value, 3.0);
    EXPECT_DOUBLE_EQ(points[1].value, 1.0);
}

// Every reading walked one by one, as the blocks must reproduce: per column the first smallest
// and first largest reading, in the order they came.
std::vector<ChartPoint> eachReadingReduced(const WeightSeries& Series, std::size_t Begin,
                                           const ChartExtent& Extent, int Columns) {
    // Per-column state: whether any reading fell in it, plus its low and high points with the
    // series index each came from, which orders the two on output.
    struct Column {
        bool used = false;
        ChartPoint low{}, high{};
        std::size_t lowAt = 0, highAt = 0;
    };
    std::vector<Column> columns(static_cast<std::size_t>(Columns));
    const double span = static_cast<double>(Extent.lastMs - Extent.firstMs);
    // perMs is columns per millisecond. A zero span sets it to 0, which sends every reading to
    // column 0 and avoids a division by zero.
    const double perMs = span > 0 ? Columns / span : 0;
    for (std::size_t i = Begin; i < Series.size(); ++i) {
        const SeriesReading r = Series.at(i);
        if (!r.timeMs)
            continue;
        // Truncation followed by the clamp keeps the reading at lastMs in the last column. With 10
        // columns over 999 ms, time 999 gives 10.01, which is clamped to 9.
        const int index =
            std::clamp(static_cast<int>(static_cast<double>(*r.timeMs - Extent.firstMs) * perMs), 0,
                       Columns - 1);
        Column& c = columns[static_cast<std::size_t>(index)];
        const ChartPoint p{*r.timeMs, r.value};
        if (!c.used) {
            // The first reading in a column becomes both its low and its high, under one index, so
            // it yields one point until another reading displaces it.
            c = {true, p, p, i, i};
            continue;
        }
        // The strict comparisons keep the first of equal extremes, so a later reading of the same
        // value never takes its place.
        if (p.value < c.low.value) {
            c.low = p;
            c.lowAt = i;
        }
        if (p.value > c.high.value) {
            c.high = p;
            c.highAt = i;
        }
    }
    std::vector<ChartPoint> points;
    for (const Column& c : columns) {
        if (!c.used)
            continue;
        // Equal indices mean the low and the high are one reading, emitted once.
        if (c.lowAt == c.highAt) {
            points.push_back(c.low);
            continue;
        }
        // The smaller series index goes first. This keeps arrival order even when the times
        // themselves run backwards.
        points.push_back(c.lowAt < c.highAt ? c.low : c.high);
        points.push_back(c.lowAt < c.highAt ? c.high : c.low);
    }
    return points;
}

// Blocks taken whole must give what walking every reading gives, however the readings lie:
// times out of order, readings without a time, the oldest dropped at the bound, a new segment.
TEST(ColumnReduce, BlocksGiveWhatEveryReadingGives) {
    // capacity is the series bound and count is how many readings are added. timeAt gives each
    // reading's time, or none. newUnitAt is the index from which the unit is kg, or -1 for never.
    struct Case {
        const char* name;
        std::size_t capacity;
        int count;
        std::function<std::optional<std::int64_t>(int, std::mt19937&)> timeAt;
        int columns;
        int newUnitAt;
    };
    const Case cases[] = {
        {"steady stream", 100'000, 70'000, [](int i, std::mt19937&) { return 20LL * i; }, 640, -1},
        {"turned over at the bound", 5'000, 23'456,
         [](int i, std::mt19937&) { return 1'000LL + 20LL * i; }, 300, -1},
        {"bursts with equal times", 50'000, 40'000, [](int i, std::mt19937&) { return i / 37; },
         500, -1},
        {"a clock set back, readings without a time", 20'000, 30'000,
         [](int i, std::mt19937& r) -> std::optional<std::int64_t> {
             // About one reading in fifty gets no time. From 15000 on, the times restart 90000 ms
             // earlier, so the clock runs backwards.
             if (r() % 50 == 0)
                 return std::nullopt;
             return i < 15'000 ? 10LL * i : 10LL * (i - 9'000);
         },
         400, -1},
        {"a new unit midway", 100'000, 9'000, [](int i, std::mt19937&) { return 3LL * i; }, 200,
         4'321},
        {"fewer readings than columns", 100, 90, [](int i, std::mt19937&) { return 1000LL * i; },
         640, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fixed seed gives every case the same readings on every run.
        std::mt19937 random(5);
        WeightSeries series(c.capacity);
        for (int i = 0; i < c.count; ++i) {
            // Values lie between 100 and 100.0999, and about one in 5000 carries a 3.0 spike.
            const double value = 100.0 + static_cast<double>(random() % 1000) / 1e4 +
                                 (random() % 5000 == 0 ? 3.0 : 0.0);
            series.add(c.timeAt(i, random), "1", "",
                       {value, 4, i >= c.newUnitAt && c.newUnitAt >= 0 ? "kg" : "g"});
        }
        // Reduction starts at the current segment. Readings before a change of unit, or dropped at
        // the bound, take no part.
        const std::size_t begin = series.segmentBegin();
        const ChartExtent extent = chartExtent(series, begin, series.size());
        ASSERT_TRUE(extent.any);
        const std::vector<ChartPoint> expected =
            eachReadingReduced(series, begin, extent, c.columns);
        const std::vector<ChartPoint> points =
            reduceToColumns(series, begin, series.size(), extent, c.columns);
        ASSERT_EQ(points.size(), expected.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            EXPECT_EQ(points[i].timeMs, expected[i].timeMs) << i;
            // Exact equality, not nearness, because both sides must pick the very same readings.
            EXPECT_EQ(points[i].value, expected[i].value) << i;
        }
    }
}

// Columns kept between redraws must give what summing them afresh gives, at every redraw of a
// stream: readings joining, the oldest dropping at the bound (extremes among them), times out of
// order, equal values, a new segment, a clear, more readings between two redraws than the bound.
TEST(ColumnReduce, KeptColumnsGiveWhatAFreshSumGivesAtEveryRedraw) {
    // perRedraw is the number of readings between redraws. clearAt is the index at which the
    // series is cleared, or -1 for never.
    struct Case {
        const char* name;
        std::size_t capacity;
        int count;
        int perRedraw;
        std::function<std::int64_t(int)> timeAt;
        std::function<double(int, std::mt19937&)> valueAt;
        int newUnitAt;
        int clearAt;
    };
    auto noisy = [](int, std::mt19937& r) { return 100.0 + static_cast<double>(r() % 1000) / 1e4; };
    // Every 97th reading dips to 50, so low extremes leave the series as the bound turns it over.
    auto spiky = [](int i, std::mt19937& r) {
        return (i % 97 == 0 ? 50.0 : 100.0) + static_cast<double>(r() % 10) / 1e4;
    };
    // Equal values everywhere test that ties keep the same chosen reading across redraws.
    auto flat = [](int, std::mt19937&) { return 7.0; };
    const Case cases[] = {
        {"growing", 100'000, 30'000, 7, [](int i) { return 20LL * i; }, noisy, -1, -1},
        {"turning over, spikes leaving", 2'000, 12'000, 5, [](int i) { return 20LL * i; }, spiky,
         -1, -1},
        {"equal values turning over", 1'000, 6'000, 3, [](int i) { return 20LL * i; }, flat, -1,
         -1},
        {"a clock set back", 3'000, 9'000, 11,
         [](int i) { return i < 4'000 ? 10LL * i : 10LL * (i - 3'000); }, noisy, -1, -1},
        {"a new unit midway", 5'000, 8'000, 13, [](int i) { return 20LL * i; }, spiky, 6'000, -1},
        {"a clear midway", 5'000, 8'000, 13, [](int i) { return 20LL * i; }, noisy, -1, 4'000},
        {"more readings between redraws than the bound", 500, 6'000, 701,
         [](int i) { return 20LL * i; }, spiky, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(9);
        WeightSeries series(c.capacity);
        // kept lasts across every redraw of a case, so each update must account for the readings
        // added and dropped since its last call.
        ChartColumns kept;
        for (int i = 0; i < c.count; ++i) {
            if (i == c.clearAt)
                series.clear();
            series.add(
                c.timeAt(i), "1", "",
                {c.valueAt(i, random), 4, c.newUnitAt >= 0 && i >= c.newUnitAt ? "kg" : "g"});
            // With perRedraw 701 and a bound of 500, more readings arrive between two redraws than
            // the series can hold.
            if (i % c.perRedraw != 0)
                continue;
            const std::size_t begin = series.segmentBegin();
            ChartExtent span = chartExtent(series, begin, series.size());
            // The axis moves by steps, as the chart's does, so that columns are mostly kept.
            span.firstMs -= span.firstMs % 10'000;
            span.lastMs += 20'000 - span.lastMs % 20'000;
            const std::vector<ChartPoint>& points =
                kept.update(series, begin, series.size(), span, 300);
            // The kept points must equal, element for element, what reduceToColumns gives over the
            // same range and span.
            ASSERT_EQ(points, reduceToColumns(series, begin, series.size(), span, 300)) << i;
        }
    }
}

} // namespace
