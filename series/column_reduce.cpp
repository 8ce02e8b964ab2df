/*
 * Reduces a range of WeightSeries readings to at most two chart points per pixel column, the
 * lowest and the highest, in reading order. Everything goes through visitSummaries: the first
 * callback says, per block summary, whether to take that block apart, and the second receives the
 * parts. ChartColumns keeps its columns between calls. While the layout (lineage, time extent and
 * column count) stays the same and the window only moves forward, it merges just the new readings
 * and recomputes only the columns whose extremes left the window.
 */
#include "column_reduce.h"

#include <algorithm>

namespace {

// Which of Columns equal slices of [FirstMs, LastMs] a time falls in; times outside go to the
// nearest end.
class ColumnScale {
public:
    ColumnScale(std::int64_t FirstMs, std::int64_t LastMs, int Columns)
        : firstMs(FirstMs), columns(Columns) {
        const double span = static_cast<double>(LastMs - FirstMs);
        // A span of zero makes every time fall in column 0.
        columnsPerMs = span > 0 ? Columns / span : 0;
    }
    // With First 0, Last 1000 and 4 columns, the rate is 0.004 per ms: time 500 falls in column 2,
    // and time 1000 gives 4, which is clamped to 3, so the last time lands in the last column.
    int of(std::int64_t TimeMs) const {
        const double offset = static_cast<double>(TimeMs - firstMs);
        return std::clamp(static_cast<int>(offset * columnsPerMs), 0, columns - 1);
    }

private:
    std::int64_t firstMs;
    int columns;
    double columnsPerMs;
};

// A block whose readings all fall in one column is taken whole: the cost follows the columns,
// not the readings.
void mergeIntoColumns(const WeightSeries& Series, std::size_t Begin, std::size_t End,
                      const ColumnScale& Scale, std::vector<ValueSummary>& Columns) {
    Series.visitSummaries(
        Begin, End,
        [&](const ValueSummary& Block) {
            // Only blocks that cross a column boundary are taken apart; each part is then placed
            // by its first time.
            return Scale.of(Block.firstMs) != Scale.of(Block.lastMs);
        },
        [&](const ValueSummary& Part) {
            Columns[static_cast<std::size_t>(Scale.of(Part.firstMs))].merge(Part);
        });
}

// One column summed afresh: blocks wholly outside it are passed over whole, and only those that
// reach into it and beyond are taken apart.
ValueSummary columnSummary(const WeightSeries& Series, std::size_t Begin, std::size_t End,
                           const ColumnScale& Scale, int Column) {
    ValueSummary column;
    Series.visitSummaries(
        Begin, End,
        [&](const ValueSummary& Block) {
            const int first = Scale.of(Block.firstMs);
            const int last = Scale.of(Block.lastMs);
            // Blocks that reach into this column and beyond are split. Any other block is passed
            // whole and counted only if its first time falls in this column.
            return first != last && first <= Column && Column <= last;
        },
        [&](const ValueSummary& Part) {
            if (Scale.of(Part.firstMs) == Column)
                column.merge(Part);
        });
    return column;
}

// Empty columns give no point, and a column whose low and high are the same reading gives one.
// Otherwise two points are pushed in sequence order, so the drawn line follows time.
void appendPoints(const std::vector<ValueSummary>& Columns, std::vector<ChartPoint>& Points) {
    for (const ValueSummary& column : Columns) {
        if (!column.any)
            continue;
        const ChartPoint low{column.lowMs, column.low};
        const ChartPoint high{column.highMs, column.high};
        if (column.lowSequence == column.highSequence) {
            Points.push_back(low);
            continue;
        }
        const bool lowFirst = column.lowSequence < column.highSequence;
        Points.push_back(lowFirst ? low : high);
        Points.push_back(lowFirst ? high : low);
    }
}

} // namespace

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
    ChartColumns fresh;
    // A fresh ChartColumns has nothing kept, so the result is always built from scratch.
    return fresh.update(Series, Begin, End, Extent, Columns);
}

const std::vector<ChartPoint>& ChartColumns::update(const WeightSeries& Series, std::size_t Begin,
                                                    std::size_t End, const ChartExtent& Extent,
                                                    int Columns) {
    // The returned reference stays valid only until the next update.
    points.clear();
    if (!Extent.any || Columns <= 0) {
        kept = false;
        return points;
    }
    const Layout now{Series.lineage(), Extent.firstMs, Extent.lastMs, Columns};
    // Kept state is compared by sequence, not by index, because an index shifts when the series
    // drops older readings.
    const std::uint64_t begin = Series.sequenceAt(Begin);
    const std::uint64_t end = Series.sequenceAt(End);
    const ColumnScale scale(Extent.firstMs, Extent.lastMs, Columns);
    // Rebuilds on the first call, on a new layout, or when the window's start or end moved back.
    if (!kept || now != layout || begin < keptBegin || end < keptEnd) {
        columns.assign(static_cast<std::size_t>(Columns), ValueSummary{});
        mergeIntoColumns(Series, Begin, End, scale, columns);
    } else {
        // Readings from max(keptEnd, begin) on are new. With keptEnd 100 and begin 120, merging
        // starts at sequence 120, turned back into an index relative to sequenceAt(0).
        const std::uint64_t joined = std::max(keptEnd, begin);
        mergeIntoColumns(Series, static_cast<std::size_t>(joined - Series.sequenceAt(0)), End,
                         scale, columns);
        // A reading that left and was neither a column's smallest nor its largest leaves the
        // column's extremes as they were.
        if (begin > keptBegin)
            for (std::size_t i = 0; i < columns.size(); ++i) {
                const ValueSummary& column = columns[i];
                // A column whose low or high reading now lies before the window is summed afresh,
                // since its next extreme cannot be known from the summary alone.
                if (column.any && (column.lowSequence < begin || column.highSequence < begin))
                    columns[i] = columnSummary(Series, Begin, End, scale, static_cast<int>(i));
            }
    }
    // Remembered so that the next call can tell whether it may extend these columns instead of
    // rebuilding them.
    kept = true;
    layout = now;
    keptBegin = begin;
    keptEnd = end;
    appendPoints(columns, points);
    return points;
}
