#include "column_reduce.h"

#include <algorithm>

ChartExtent chartExtent(const WeightSeries& Series, std::size_t Begin, std::size_t End) {
    ChartExtent extent;
    Series.visitTimedValues(Begin, End, [&extent](std::int64_t TimeMs, double Value) {
        if (!extent.any) {
            extent = {TimeMs, TimeMs, Value, Value, true};
            return;
        }
        extent.firstMs = std::min(extent.firstMs, TimeMs);
        extent.lastMs = std::max(extent.lastMs, TimeMs);
        extent.minimum = std::min(extent.minimum, Value);
        extent.maximum = std::max(extent.maximum, Value);
    });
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
    const double columnsPerMs = span > 0 ? Columns / span : 0;
    Series.visitTimedValues(Begin, End, [&](std::int64_t TimeMs, double Value) {
        const double offset = static_cast<double>(TimeMs - Extent.firstMs);
        const int index = std::clamp(static_cast<int>(offset * columnsPerMs), 0, Columns - 1);
        Column& column = columns[static_cast<std::size_t>(index)];
        const ChartPoint point{TimeMs, Value};
        if (!column.used) {
            column = {true, point, point, true};
            return;
        }
        if (point.value < column.low.value) {
            column.low = point;
            column.lowFirst = false;
        }
        if (point.value > column.high.value) {
            column.high = point;
            column.lowFirst = true;
        }
    });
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
