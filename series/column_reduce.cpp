#include "column_reduce.h"

#include <algorithm>

ChartExtent chartExtent(const WeightSeries& Series, std::size_t Begin, std::size_t End) {
    ValueSummary whole;
    Series.visitSummaries(
        Begin, End, [](const ValueSummary&) { return false; },
        [&whole](const ValueSummary& Part) { whole.merge(Part); });
    if (!whole.any)
        return {};
    return {whole.firstMs, whole.lastMs, whole.low, whole.high, true};
}

std::vector<ChartPoint> reduceToColumns(const WeightSeries& Series, std::size_t Begin,
                                        std::size_t End, const ChartExtent& Extent, int Columns) {
    std::vector<ChartPoint> points;
    if (!Extent.any || Columns <= 0)
        return points;
    std::vector<ValueSummary> columns(static_cast<std::size_t>(Columns));
    const double span = static_cast<double>(Extent.lastMs - Extent.firstMs);
    const double columnsPerMs = span > 0 ? Columns / span : 0;
    auto columnOf = [&](std::int64_t TimeMs) {
        const double offset = static_cast<double>(TimeMs - Extent.firstMs);
        return std::clamp(static_cast<int>(offset * columnsPerMs), 0, Columns - 1);
    };
    // A block whose readings all fall in one column is taken whole: the cost follows the
    // columns, not the readings.
    Series.visitSummaries(
        Begin, End,
        [&](const ValueSummary& Block) {
            return columnOf(Block.firstMs) != columnOf(Block.lastMs);
        },
        [&](const ValueSummary& Part) {
            columns[static_cast<std::size_t>(columnOf(Part.firstMs))].merge(Part);
        });
    points.reserve(columns.size() * 2);
    for (const ValueSummary& column : columns) {
        if (!column.any)
            continue;
        const ChartPoint low{column.lowMs, column.low};
        const ChartPoint high{column.highMs, column.high};
        if (column.lowSequence == column.highSequence) {
            points.push_back(low);
            continue;
        }
        const bool lowFirst = column.lowSequence < column.highSequence;
        points.push_back(lowFirst ? low : high);
        points.push_back(lowFirst ? high : low);
    }
    return points;
}
