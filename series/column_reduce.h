// What a chart needs to draw many readings on few pixel columns: per column the smallest and the
// largest value, at the times they came, so that every spike still shows.
#pragma once

#include "weight_series.h"

#include <cstdint>
#include <vector>

struct ChartPoint {
    std::int64_t timeMs;
    double value;
    friend bool operator==(const ChartPoint&, const ChartPoint&) = default;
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

// The same points, kept from one redraw to the next: readings that joined are merged into their
// columns, and a column is summed again only when its smallest or largest reading left. A live
// series then costs a redraw what changed since the last, not its million readings.
class ChartColumns {
public:
    // The points of reduceToColumns(Series, Begin, End, Extent, Columns), valid until the next
    // call.
    const std::vector<ChartPoint>& update(const WeightSeries& Series, std::size_t Begin,
                                          std::size_t End, const ChartExtent& Extent, int Columns);

private:
    struct Layout {
        std::uint64_t lineage = 0;
        std::int64_t firstMs = 0;
        std::int64_t lastMs = 0;
        int columns = 0;
        friend bool operator==(const Layout&, const Layout&) = default;
    };

    bool kept = false;
    Layout layout;
    // The sequence numbers of the readings the columns hold: [keptBegin, keptEnd).
    std::uint64_t keptBegin = 0;
    std::uint64_t keptEnd = 0;
    std::vector<ValueSummary> columns;
    std::vector<ChartPoint> points;
};
