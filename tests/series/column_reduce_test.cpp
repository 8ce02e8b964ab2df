#include "column_reduce.h"

#include <gtest/gtest.h>

namespace {

TEST(ColumnReduce, EachColumnKeepsItsExtremesInTheOrderTheyCame) {
    WeightSeries series;
    // 1000 readings on 10 columns: a flat line with one spike up and one dip, and a reading
    // without a time that cannot be placed.
    for (int i = 0; i < 1000; ++i) {
        double value = 5.0;
        if (i == 123)
            value = 9.0;
        if (i == 456)
            value = 1.0;
        series.add(i, "1", "", {value, 1, "g"});
    }
    series.add(std::nullopt, "1", "", {100.0, 1, "g"});
    const ChartExtent extent = chartExtent(series, 0, series.size());
    EXPECT_EQ(extent.firstMs, 0);
    EXPECT_EQ(extent.lastMs, 999);
    EXPECT_DOUBLE_EQ(extent.minimum, 1.0);
    EXPECT_DOUBLE_EQ(extent.maximum, 9.0) << "a reading without a time has no place";

    const std::vector<ChartPoint> points = reduceToColumns(series, 0, series.size(), extent, 10);
    ASSERT_EQ(points.size(), 12u) << "flat columns give one point, those with a spike two";
    EXPECT_EQ(points[1].timeMs, 100);
    EXPECT_EQ(points[2].timeMs, 123);
    EXPECT_DOUBLE_EQ(points[2].value, 9.0);
    EXPECT_EQ(points[5].timeMs, 400);
    EXPECT_DOUBLE_EQ(points[5].value, 5.0);
    EXPECT_EQ(points[6].timeMs, 456);
    EXPECT_DOUBLE_EQ(points[6].value, 1.0);
    for (std::size_t i = 1; i < points.size(); ++i)
        EXPECT_LT(points[i - 1].timeMs, points[i].timeMs);
}

TEST(ColumnReduce, OneInstantAndNoReadings) {
    WeightSeries series;
    EXPECT_FALSE(chartExtent(series, 0, 0).any);
    for (double v : {2.0, 3.0, 1.0})
        series.add(7, "1", "", {v, 1, "g"});
    const ChartExtent extent = chartExtent(series, 0, series.size());
    const std::vector<ChartPoint> points = reduceToColumns(series, 0, series.size(), extent, 640);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_DOUBLE_EQ(points[0].value, 3.0);
    EXPECT_DOUBLE_EQ(points[1].value, 1.0);
}

} // namespace
