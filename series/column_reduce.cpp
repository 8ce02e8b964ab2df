#include "column_reduce.h"

#include <algorithm>

ChartExtent chartExtent(const WeightSeries& Series, std::size_t Begin, std::size_t End) {
    ChartExtent extent;
    for (std::size_t i = Begin; i < End; ++i) {
        const SeriesReading reading = Series.at(i);
        if (!reading.timeMs)
            continue;
        if (!extent.any) {
            extent = {*reading.timeMs, *reading.timeMs, reading.value, reading.value, true};
            continue;
        }
        extent.firstMs = std::min(extent.firstMs, *reading.timeMs);
        extent.lastMs = std::max(extent.lastMs, *reading.timeMs);
        extent.minimum = std::min(extent.minimum, reading.value);
        extent.maximum = std::max(extent.maximum, reading.value);
    }
    return extent;
}

namespace {

struct Column {
    bool used = false;
    ChartPoint low{};
    ChartPoint high{};
    bool lowFirst = true;
};

} // namespace

std::vector<ChartPoint> reduceToColumns(const WeightSeries& Series, std::size_t Begin,
                                        std::size_t End, const ChartExtent& Extent, int Columns) {
    std::vector<ChartPoint> points;
    if (!Extent.any || Columns <= 0)
        return points;
    std::vector<Column> columns(static_cast<std::size_t>(Columns));
    const double span = static_cast<double>(Extent.lastMs - Extent.firstMs);
    for (std::size_t i = Begin; i < End; ++i) {
        const SeriesReading reading = Series.at(i);
        if (!reading.timeMs)
            continue;
        const double offset = static_cast<double>(*reading.timeMs - Extent.firstMs);
        const auto index =
            span > 0 ? std::clamp(static_cast<int>(offset / span * Columns), 0, Columns - 1) : 0;
        Column& column = columns[static_cast<std::size_t>(index)];
        const ChartPoint point{*reading.timeMs, reading.value};
        if (!column.used) {
            column = {true, point, point, true};
            continue;
        }
        if (point.value < column.low.value) {
            column.low = point;
            column.lowFirst = false;
        }
        if (point.value > column.high.value) {
            column.high = point;
            column.lowFirst = true;
        }
    }
    points.reserve(columns.size() * 2);
    for (const Column& column : columns) {
        if (!column.used)
            continue;
        if (column.low.timeMs == column.high.timeMs && column.low.value == column.high.value) {
            points.push_back(column.low);
            continue;
        }
        points.push_back(column.lowFirst ? column.low : column.high);
        points.push_back(column.lowFirst ? column.high : column.low);
    }
    return points;
}
