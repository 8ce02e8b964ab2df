// What a chart needs to draw many readings on few pixel columns: per column the smallest and the
// largest value, at the times they came, so that every spike still shows.
#pragma once

#include "weight_series.h"

#include <cstdint>
#include <vector>

struct ChartPoint {
    std::int64_t timeMs;
    double value;
};

struct ChartExtent {
    std::int64_t firstMs = 0;
    std::int64_t lastMs = 0;
    double minimum = 0;
    double maximum = 0;
    // False when no reading of the range has a time.
    bool any = false;
};

// The time and value range of readings [Begin, End) that have a time.
ChartExtent chartExtent(const WeightSeries& Series, std::size_t Begin, std::size_t End);

// At most two points per column (the minimum and the maximum, in the order they came) for the
// readings [Begin, End) with a time, spread over Columns equal slices of the extent's time range.
std::vector<ChartPoint> reduceToColumns(const WeightSeries& Series, std::size_t Begin,
                                        std::size_t End, const ChartExtent& Extent, int Columns);
